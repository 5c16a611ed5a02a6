/*
 * Exercises the buffer functions of the C interface: copy in, allocate, grow and free. Each call
 * reports through a CallStatus, which outcome turns into a code and a fault text; here 0 is
 * success and 2 a fault, and a failed call that returns a buffer returns the zero one. Buffers
 * have one owner at a time, so a test takes or frees the last header it was given and not one it
 * has already passed to reserve.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <vesk_ffi/vesk_ffi.h>

#include "app.hpp"

namespace vesk_ffi::test {
namespace {

constexpr ForeignBuffer ZERO{0, 0, nullptr};

bool is_zero(const ForeignBuffer& b) {
    return b.capacity == 0 && b.len == 0 && b.data == nullptr;
}

TEST(Buffers, FromBytesCopiesAndChecksItsInput) {
    const std::uint8_t bytes[] = {1, 2, 3};
    struct Case {
        const char* name;
        ForeignBytes input;
        int code;
        std::string fault_prefix;
        std::uint64_t len;
    };
    // Length 0 is accepted with or without a pointer, but null with a length of 5 is refused, as
    // is -1 even with good data.
    const Case cases[] = {
        {"three bytes", {3, bytes}, 0, "", 3},
        {"data and length 0", {0, bytes}, 0, "", 0},
        {"null and length 0", {0, nullptr}, 0, "", 0},
        {"null and length 5", {5, nullptr}, 2, "null ForeignBytes had non-zero length", 0},
        {"negative length", {-1, bytes}, 2, "bytes length negative or overflowed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallStatus status{};
        const ForeignBuffer buf = vesk_ffi_buffer_from_bytes(c.input, &status);
        const Outcome out = outcome(status);
        ASSERT_EQ(out.code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(out.fault.substr(0, c.fault_prefix.size()), c.fault_prefix) << out.fault;
            EXPECT_TRUE(is_zero(buf));
            continue;
        }
        // A value's buffer always has a data pointer, also when empty.
        ASSERT_NE(buf.data, nullptr);
        EXPECT_EQ(buf.len, c.len);
        EXPECT_EQ(buf.capacity, c.len);
        EXPECT_EQ(std::memcmp(buf.data, bytes, c.len), 0);
        // A different address shows that the bytes were copied, so the caller keeps ownership of
        // its input.
        EXPECT_NE(buf.data, bytes);
        EXPECT_EQ(take(buf), Bytes(bytes, bytes + c.len));
    }
}

TEST(Buffers, FreeChecksTheHeaderBeforeReleasingAnything) {
    std::uint8_t outside[8] = {};
    struct Case {
        const char* name;
        ForeignBuffer buf;
        std::string fault;
    };
    // None of these may be released: a released stack array would crash under the sanitizers.
    const Case cases[] = {
        {"the zero buffer", ZERO, ""},
        {"the empty placeholder", {0, 0, outside}, ""},
        {"null with a length", {0, 3, nullptr}, "null ForeignBuffer had non-zero length"},
        {"null with a capacity", {4, 0, nullptr}, "null ForeignBuffer had non-zero capacity"},
        {"null with both", {4, 3, nullptr}, "null ForeignBuffer had non-zero capacity"},
        {"length over capacity", {4, 8, outside}, "ForeignBuffer length exceeds capacity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallStatus status{};
        vesk_ffi_buffer_free(c.buf, &status);
        const Outcome out = outcome(status);
        EXPECT_EQ(out.code, c.fault.empty() ? 0 : 2);
        EXPECT_EQ(out.fault, c.fault);
    }
}

TEST(Buffers, AllocGivesZeroedBytesAndRefusesHalfTheAddressSpace) {
    CallStatus status{};
    const ForeignBuffer empty = vesk_ffi_buffer_alloc(0, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(empty.capacity, 0u);
    EXPECT_EQ(empty.len, 0u);
    EXPECT_TRUE(take(empty).empty());

    const ForeignBuffer ten = vesk_ffi_buffer_alloc(10, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(ten.capacity, 10u);
    // Ten bytes come back, so alloc sets the length to the requested size too, not just the
    // capacity.
    EXPECT_EQ(take(ten), Bytes(10, 0));

    // 2^63 is one more than the largest signed 64-bit value, so the request is refused by its size
    // before memory matters.
    const ForeignBuffer huge = vesk_ffi_buffer_alloc(std::uint64_t{1} << 63, &status);
    const Outcome out = outcome(status);
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.fault, "capacity overflow");
    EXPECT_TRUE(is_zero(huge));
}

TEST(Buffers, ReserveKeepsTheBytesAndMakesRoom) {
    CallStatus status{};
    const ForeignBuffer empty = vesk_ffi_buffer_from_bytes(ForeignBytes{0, nullptr}, &status);
    // Reserve consumes the header it is given; from here on only the returned one may be used.
    const ForeignBuffer grown = vesk_ffi_buffer_reserve(empty, 16, &status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(grown.len, 0u);
    EXPECT_GE(grown.capacity, 16u);
    EXPECT_NE(grown.data, nullptr);

    // Room to spare: the same buffer comes back.
    const ForeignBuffer same = vesk_ffi_buffer_reserve(grown, 4, &status);
    EXPECT_EQ(same.data, grown.data);

    const ForeignBuffer abc = to_core(std::string_view("abc"));
    // The extra room is counted from the length, not the capacity: 3 bytes plus 1000 gives at
    // least 1003.
    const ForeignBuffer more = vesk_ffi_buffer_reserve(abc, 1000, &status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(more.len, 3u);
    EXPECT_GE(more.capacity, 1003u);
    EXPECT_EQ(take_text(more), "abc");
    // The first buffer has passed through empty, grown and same, so it is given up once, under its
    // last name.
    take(same);
}

TEST(Buffers, ReserveRefusesMalformedHeadersAndOverflow) {
    struct Case {
        const char* name;
        bool malformed;
        std::uint64_t additional;
        std::string fault;
    };
    // The second case asks for 2^64 - 2 more bytes on top of the 2 in "xy". In 64 bits that sum
    // wraps to 0, so an unchecked addition would take the request for a tiny one.
    const Case cases[] = {
        {"null with a length", true, 1, "null ForeignBuffer had non-zero length"},
        {"past 2^63 - 1", false, std::numeric_limits<std::uint64_t>::max() - 1,
         "capacity overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The well-formed buffer is consumed by the failed call; the sanitizers see a leak if not.
        const ForeignBuffer buf =
            c.malformed ? ForeignBuffer{0, 2, nullptr} : to_core(std::string_view("xy"));
        CallStatus status{};
        const ForeignBuffer out = vesk_ffi_buffer_reserve(buf, c.additional, &status);
        const Outcome result = outcome(status);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_TRUE(is_zero(out));
    }
}

}  // namespace
}  // namespace vesk_ffi::test
