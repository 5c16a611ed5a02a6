/*
 * Creates, checks, grows and frees the byte buffers that cross between the app and the core.
 * Memory comes from malloc, so that one free or realloc works wherever in this code a buffer was
 * made. Buffers without capacity own no memory, and the code tells them apart by capacity, not by
 * pointer. The exports check a header before they use its memory and raise their faults inside
 * call, which holds the status.
 */
#include "buffer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fault.hpp"
#include "frame.hpp"

namespace vesk_ffi {

namespace {

// Sizes from 2^63 on cannot be allocated on any machine and would overflow signed arithmetic on
// the app's side.
constexpr std::uint64_t MAX_CAPACITY = std::numeric_limits<std::int64_t>::max();

// The placeholder of empty buffers; never read, written or released.
std::uint8_t empty_placeholder;

// Never returns null, so callers use the result unchecked. They filter out size 0 first, for which
// malloc may return null without having failed.
std::uint8_t* allocate(std::size_t size) {
    void* data = std::malloc(size);
    if (data == nullptr) {
        std::fprintf(stderr, "vesk-core: memory allocation of %zu bytes failed\n", size);
        std::abort();
    }
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

ForeignBuffer empty_buffer() noexcept {
    return ForeignBuffer{0, 0, &empty_placeholder};
}

ForeignBuffer buffer_of(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return empty_buffer();
    }
    std::uint8_t* data = allocate(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return ForeignBuffer{bytes.size(), bytes.size(), data};
}

ForeignBuffer buffer_of(std::string_view text) {
    return buffer_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void check_header(const ForeignBuffer& buf) {
    if (buf.data == nullptr) {
        if (buf.capacity != 0) {
            throw Fault("null ForeignBuffer had non-zero capacity");
        }
        if (buf.len != 0) {
            throw Fault("null ForeignBuffer had non-zero length");
        }
    } else if (buf.len > buf.capacity) {
        throw Fault("ForeignBuffer length exceeds capacity");
    }
}

// The same rule as check_header, but as an answer instead of a throw, because OwnedBuffer's
// destructor needs it.
bool header_ok(const ForeignBuffer& buf) noexcept {
    return buf.data == nullptr ? buf.capacity == 0 && buf.len == 0 : buf.len <= buf.capacity;
}

void release(const ForeignBuffer& buf) noexcept {
    // The capacity test keeps the placeholder, which did not come from malloc, away from free.
    if (buf.data != nullptr && buf.capacity != 0) {
        std::free(buf.data);
    }
}

std::span<const std::uint8_t> OwnedBuffer::bytes() const {
    check_header(buf_);
    if (buf_.data == nullptr) {
        return {};
    }
    // The span points into the buffer and is valid only while its owner holds it.
    return {buf_.data, static_cast<std::size_t>(buf_.len)};
}

std::string_view OwnedBuffer::text() const {
    const auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace vesk_ffi

using vesk_ffi::call;
using vesk_ffi::Fault;

extern "C" ForeignBuffer vesk_ffi_buffer_alloc(std::uint64_t size, CallStatus* status) {
    return call(status, [&] {
        if (size > vesk_ffi::MAX_CAPACITY) {
            throw Fault("capacity overflow");
        }
        if (size == 0) {
            return vesk_ffi::empty_buffer();
        }
        std::uint8_t* data = vesk_ffi::allocate(size);
        // The buffer is returned with its length equal to its capacity, so all bytes count as
        // content and must have a value.
        std::memset(data, 0, size);
        return ForeignBuffer{size, size, data};
    });
}

extern "C" ForeignBuffer vesk_ffi_buffer_from_bytes(ForeignBytes bytes, CallStatus* status) {
    return call(status, [&] {
        if (bytes.data == nullptr) {
            if (bytes.len != 0) {
                throw Fault("null ForeignBytes had non-zero length");
            }
            return vesk_ffi::empty_buffer();
        }
        if (bytes.len < 0) {
            throw Fault("bytes length negative or overflowed (" + std::to_string(bytes.len) + ")");
        }
        return vesk_ffi::buffer_of({bytes.data, static_cast<std::size_t>(bytes.len)});
    });
}

extern "C" void vesk_ffi_buffer_free(ForeignBuffer buf, CallStatus* status) {
    call(status, [&] {
        vesk_ffi::check_header(buf);
        vesk_ffi::release(buf);
    });
}

extern "C" ForeignBuffer vesk_ffi_buffer_reserve(ForeignBuffer buf, std::uint64_t additional,
                                                 CallStatus* status) {
    return call(status, [&] {
        vesk_ffi::check_header(buf);
        // Cannot wrap, since check_header has ensured that the length is within the capacity.
        if (buf.capacity - buf.len >= additional) {
            return buf;
        }
        // Compared by subtraction because the sum of length and additional could wrap around.
        if (additional > vesk_ffi::MAX_CAPACITY - buf.len) {
            // The buffer passed in is consumed in every case.
            vesk_ffi::release(buf);
            throw Fault("capacity overflow");
        }
        // Doubling keeps a run of small reservations linear.
        const std::uint64_t needed = buf.len + additional;
        const std::uint64_t doubled =
            buf.capacity > vesk_ffi::MAX_CAPACITY / 2 ? vesk_ffi::MAX_CAPACITY : buf.capacity * 2;
        // With capacity 8 and length 6, asking for 5 more needs 11 and gets the doubled 16; asking
        // for 20 more needs 26 and gets exactly 26.
        const std::uint64_t capacity = needed > doubled ? needed : doubled;
        // At capacity 0 the pointer may be the placeholder, which realloc must not be given, and
        // there is no content to copy. Otherwise realloc may move the block, so the app must go on
        // with the returned buffer and forget the one it passed in.
        void* data = buf.capacity == 0 ? std::malloc(capacity) : std::realloc(buf.data, capacity);
        if (data == nullptr) {
            std::fprintf(stderr, "vesk-core: memory allocation of %llu bytes failed\n",
                         static_cast<unsigned long long>(capacity));
            std::abort();
        }
        return ForeignBuffer{capacity, buf.len, static_cast<std::uint8_t*>(data)};
    });
}
