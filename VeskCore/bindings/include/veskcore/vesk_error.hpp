#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace veskcore {

// The core's declared failure, as the bindings throw it: Invalid or Network with the core's
// message. Its two texts name the case and quote the message, so that a log or a status line
// shows which of the two it was:
//   description()  VeskCore.VeskError.Invalid(message: "HOME is not set")
//   plainText()    Invalid(message: "HOME is not set")
class VeskError : public std::exception {
  public:
    enum class Kind : std::uint8_t { Invalid, Network };

    static VeskError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
    static VeskError network(std::string message) { return {Kind::Network, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The core's message alone, as the core displays it.
    const std::string& message() const { return message_; }
    const std::string& description() const { return description_; }
    std::string plainText() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const VeskError& a, const VeskError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

  private:
    VeskError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace veskcore

template <>
struct std::hash<veskcore::VeskError> {
    std::size_t operator()(const veskcore::VeskError& error) const noexcept;
};
