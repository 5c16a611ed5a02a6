#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <vesk_ffi/vesk_ffi.h>

namespace vesk_ffi {

// What a function returns in place of its result when it fails.
inline constexpr ForeignBuffer ZERO_BUFFER{0, 0, nullptr};

// Capacity 0 and length 0 with a placeholder pointer that is never read or released.
ForeignBuffer empty_buffer() noexcept;

// A copy of the bytes in a new buffer; the empty buffer for none.
ForeignBuffer buffer_of(std::span<const std::uint8_t> bytes);
ForeignBuffer buffer_of(std::string_view text);

// Raises the fault of a malformed header: null data with a capacity or length, or a length beyond
// the capacity.
void check_header(const ForeignBuffer& buf);
bool header_ok(const ForeignBuffer& buf) noexcept;

// Returns a well-formed buffer's memory to the core's allocator.
void release(const ForeignBuffer& buf) noexcept;

// A buffer that one side holds for the length of a call: an argument taken over from the app, an
// argument on its way to the app, a result or an error text. Released when dropped unless handed
// over; one whose header is malformed is never released, since its memory is not known to be ours.
class OwnedBuffer {
  public:
    OwnedBuffer() = default;
    explicit OwnedBuffer(ForeignBuffer buf) noexcept : buf_(buf) {}
    OwnedBuffer(OwnedBuffer&& other) noexcept : buf_(other.hand_over()) {}
    OwnedBuffer& operator=(OwnedBuffer&&) = delete;
    OwnedBuffer(const OwnedBuffer&) = delete;
    ~OwnedBuffer() {
        if (header_ok(buf_)) {
            release(buf_);
        }
    }

    // The content, once the header has passed its checks.
    std::span<const std::uint8_t> bytes() const;
    std::string_view text() const;

    ForeignBuffer hand_over() noexcept {
        const ForeignBuffer out = buf_;
        buf_ = ZERO_BUFFER;
        return out;
    }

  private:
    ForeignBuffer buf_ = ZERO_BUFFER;
};

}  // namespace vesk_ffi
