#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veskcore {

// A 128-bit identity of a page or a tile.
class Uuid {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A version 4 (random) UUID from the system's secure random source.
    static Uuid random();
    // Reads the 36-character 8-4-4-4-12 form; hexadecimal digits in either case, nothing around it.
    static std::optional<Uuid> fromString(std::string_view text);

    // The 36-character form in upper case, as the phone expects it.
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    Bytes bytes_;
};

}  // namespace veskcore

template <>
struct std::hash<veskcore::Uuid> {
    std::size_t operator()(const veskcore::Uuid& uuid) const noexcept;
};
