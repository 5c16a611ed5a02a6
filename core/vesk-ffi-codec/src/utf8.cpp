/*
 * Checks bytes for well-formed UTF-8 and repairs text that is not. Validation classifies each lead
 * byte, tests the bytes after it, and stops at the first error. Lossy decoding runs that
 * validation again on what follows each error until nothing is left.
 */
#include "utf8.hpp"

namespace vesk_ffi::utf8 {

namespace {

bool continuation(std::uint8_t b) {
    return (b & 0xc0) == 0x80;
}

// The second byte of a three- or four-byte sequence has a narrower range for some lead bytes:
// that excludes overlong forms, surrogates and values past U+10FFFF.
bool second_ok(std::uint8_t first, std::uint8_t second) {
    switch (first) {
        case 0xe0:
            return second >= 0xa0 && second <= 0xbf;
        case 0xed:
            return second >= 0x80 && second <= 0x9f;
        case 0xf0:
            return second >= 0x90 && second <= 0xbf;
        case 0xf4:
            return second >= 0x80 && second <= 0x8f;
        default:
            return continuation(second);
    }
}

// Gives 0 for bytes that cannot start a longer sequence: 80 to BF, C0 and C1, and F5 upward. ASCII
// also gives 0, so validate must handle it first.
std::size_t width(std::uint8_t first) {
    if (first >= 0xc2 && first <= 0xdf) {
        return 2;
    }
    if (first >= 0xe0 && first <= 0xef) {
        return 3;
    }
    if (first >= 0xf0 && first <= 0xf4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::optional<Error> validate(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t first = bytes[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t w = width(first);
        if (w == 0) {
            return Error{i, 1};
        }
        for (std::size_t k = 1; k < w; ++k) {
            if (i + k >= bytes.size()) {
                return Error{i, std::nullopt};
            }
            const bool ok = k == 1 ? second_ok(first, bytes[i + 1]) : continuation(bytes[i + k]);
            if (!ok) {
                // k counts the bytes that fitted, lead included: F0 9F 98 78 fails at k = 3, so
                // the error covers three bytes and leaves out the 78.
                return Error{i, k};
            }
        }
        i += w;
    }
    return std::nullopt;
}

std::string decode_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto error = validate(bytes);
        const std::size_t good = error ? error->valid_up_to : bytes.size();
        out.append(reinterpret_cast<const char*>(bytes.data()), good);
        if (!error) {
            break;
        }
        out.append("\xef\xbf\xbd");
        // Never zero, so the loop advances. For 61 E2 82, one byte is good and no length is given,
        // so the remaining two are skipped together.
        const std::size_t skip = error->error_len.value_or(bytes.size() - good);
        bytes = bytes.subspan(good + skip);
    }
    return out;
}

}  // namespace vesk_ffi::utf8
