/*
 * Moves values across a foreign-function boundary as a flat run of big-endian bytes. The reader
 * walks a span it does not own through one bounds-checked step, on which its integer, float, text
 * and byte reads are built. Strict mode refuses odd booleans and broken text and gives details in
 * its messages; lenient mode tolerates both and uses fixed messages. The writer produces the same
 * format in one heap block that it owns until into_buffer hands the block over.
 */
#include <vesk_ffi/codec.hpp>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <vesk/util/utf8.hpp>

namespace vesk_ffi {

namespace {

using Kind = ReadError::Kind;

[[noreturn]] void out_of_memory(std::size_t size) {
    std::fprintf(stderr, "vesk-core: memory allocation of %zu bytes failed\n", size);
    std::abort();
}

}  // namespace

// --- Reader ---

std::span<const std::uint8_t> Reader::take(std::size_t n) {
    // Comparing n with the remaining count, instead of adding it to offset_, keeps a huge n from
    // wrapping round. The offset moves only after this check, so a failed read consumes nothing: 3
    // bytes wanted with 2 left throws "(2 < 3)" in strict mode.
    if (remaining() < n) {
        if (mode_ == ReadMode::lenient) {
            throw ReadError(Kind::buffer_overflow,
                            "Reading the requested value would read past the end of the buffer");
        }
        throw ReadError(Kind::buffer_overflow, "not enough bytes remaining in buffer (" +
                                                   std::to_string(remaining()) + " < " +
                                                   std::to_string(n) + ")");
    }
    // This is a view into the input, so callers that keep the data have to copy it.
    const auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
}

std::uint8_t Reader::u8() {
    return take(1)[0];
}

std::uint16_t Reader::u16() {
    const auto b = take(2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint32_t Reader::u32() {
    const auto b = take(4);
    // Each byte is widened before shifting, because a byte of 0x80 or more moved up 24 places
    // would not fit a signed int.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}

std::int32_t Reader::i32() {
    return static_cast<std::int32_t>(u32());
}

std::uint64_t Reader::u64() {
    const auto b = take(8);
    std::uint64_t v = 0;
    for (const std::uint8_t byte : b) {
        v = v << 8 | byte;
    }
    return v;
}

float Reader::f32() {
    return std::bit_cast<float>(u32());
}

double Reader::f64() {
    return std::bit_cast<double>(u64());
}

bool Reader::boolean() {
    const std::uint8_t b = u8();
    if (mode_ == ReadMode::lenient) {
        return b != 0;
    }
    // Strict mode takes only 0 and 1, while a byte of 2 has already been read as true in lenient
    // mode.
    if (b > 1) {
        throw ReadError(Kind::invalid_bool, "unexpected byte for Boolean");
    }
    return b == 1;
}

std::size_t Reader::length() {
    const std::int32_t n = i32();
    if (n < 0) {
        // Lenient mode reports a negative length, such as FFFFFFFF read as -1, with the same kind
        // and text as running past the end.
        if (mode_ == ReadMode::lenient) {
            throw ReadError(Kind::buffer_overflow,
                            "Reading the requested value would read past the end of the buffer");
        }
        throw ReadError(Kind::negative_length,
                        "negative length or count in buffer (" + std::to_string(n) + ")");
    }
    return static_cast<std::size_t>(n);
}

std::string Reader::string() {
    const auto b = take(length());
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    if (mode_ == ReadMode::lenient) {
        return vesk::util::to_valid_utf8(text);
    }
    if (const auto e = vesk::util::utf8_error(text)) {
        // A known length means bad bytes inside the text; none means the text ends in the middle
        // of a character.
        if (e->error_len) {
            throw ReadError(Kind::invalid_utf8,
                            "invalid utf-8 sequence of " + std::to_string(*e->error_len) +
                                " bytes from index " + std::to_string(e->valid_up_to));
        }
        throw ReadError(Kind::invalid_utf8, "incomplete utf-8 byte sequence from index " +
                                                std::to_string(e->valid_up_to));
    }
    return std::string(text);
}

Bytes Reader::bytes() {
    const auto b = take(length());
    return Bytes(b.begin(), b.end());
}

bool Reader::optional_tag() {
    // Unlike a boolean, a tag of 2 fails in both modes; only the message differs.
    switch (u8()) {
        case 0:
            return false;
        case 1:
            return true;
        default:
            throw ReadError(Kind::unexpected_optional_tag,
                            mode_ == ReadMode::lenient ? "Unexpected optional tag; should be 0 or 1"
                                                       : "unexpected tag byte for Option");
    }
}

// Cases are numbered from 1 to count inclusive, so with a count of 4 both 0 and 5 are refused.
std::int32_t Reader::tag(std::string_view enum_name, std::int32_t count) {
    const std::int32_t t = i32();
    if (t < 1 || t > count) {
        throw ReadError(
            Kind::unexpected_enum_case,
            mode_ == ReadMode::lenient
                ? std::string("Raw enum value doesn't match any cases")
                : "Invalid " + std::string(enum_name) + " enum value: " + std::to_string(t));
    }
    return t;
}

// Belongs after the outermost value has been read: an optional text given as 00 01 ends after one
// byte, and the byte left over throws.
void Reader::finish() const {
    if (remaining() == 0) {
        return;
    }
    if (mode_ == ReadMode::lenient) {
        throw ReadError(Kind::incomplete_data,
                        "The buffer still has data after lifting its containing value");
    }
    throw ReadError(Kind::incomplete_data, "junk data left in buffer after lifting (count: " +
                                               std::to_string(remaining()) + ")");
}

// --- Writer ---

Writer::Writer(Writer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Writer& Writer::operator=(Writer&& other) noexcept {
    // Without this test, assigning a writer to itself would free the block and then keep pointing
    // at it.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Writer::~Writer() {
    std::free(data_);
}

// Relies on size_ never exceeding capacity_, or the subtraction would wrap. Capacity doubles from
// at least 64: with 60 bytes used and 100 more needed, 64 and 128 leave too little room, so it
// becomes 256.
void Writer::grow(std::size_t additional) {
    if (capacity_ - size_ >= additional) {
        return;
    }
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity - size_ < additional) {
        capacity *= 2;
    }
    void* data = std::realloc(data_, capacity);
    if (data == nullptr) {
        out_of_memory(capacity);
    }
    data_ = static_cast<std::uint8_t*>(data);
    capacity_ = capacity;
}

void Writer::raw(std::span<const std::uint8_t> v) {
    // An empty span may carry a null pointer, which must not reach memcpy.
    if (v.empty()) {
        return;
    }
    grow(v.size());
    std::memcpy(data_ + size_, v.data(), v.size());
    size_ += v.size();
}

void Writer::u8(std::uint8_t v) {
    raw({&v, 1});
}

void Writer::u16(std::uint16_t v) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    raw(b);
}

void Writer::u32(std::uint32_t v) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(v >> 24),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v)};
    raw(b);
}

void Writer::i32(std::int32_t v) {
    u32(static_cast<std::uint32_t>(v));
}

void Writer::u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 7; i >= 0; --i) {
        b[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
    raw(b);
}

void Writer::f32(float v) {
    u32(std::bit_cast<std::uint32_t>(v));
}

void Writer::f64(double v) {
    u64(std::bit_cast<std::uint64_t>(v));
}

void Writer::boolean(bool v) {
    u8(v ? 1 : 0);
}

void Writer::length(std::size_t n) {
    // Checked before anything is written, so an oversized text or byte run leaves the output
    // unchanged. The limit, 2147483647, is the largest count the reader's signed length can hold.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a length or count of " + std::to_string(n) +
                                " does not fit the interface's 32 bits");
    }
    i32(static_cast<std::int32_t>(n));
}

void Writer::string(std::string_view v) {
    length(v.size());
    raw({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

void Writer::bytes(std::span<const std::uint8_t> v) {
    length(v.size());
    raw(v);
}

// Gives up ownership: with the members cleared, the destructor frees null, which does nothing, and
// the block stays alive for the caller.
ForeignBuffer Writer::into_buffer() && {
    // A value always has a data pointer, also when empty.
    grow(1);
    const ForeignBuffer out{capacity_, size_, data_};
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return out;
}

}  // namespace vesk_ffi
