/*
 * Checks, writes and repairs UTF-8. One function judges the sequence at the front of a text, and
 * the repair walks the text with it, replacing each broken stretch by U+FFFD. Valid input is
 * handed back as it came, so the common case copies nothing.
 */
#include "vesk/proto/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vesk::proto {

// Returns the length of a valid leading sequence, or minus the number of bytes to skip as one
// error. E2 82 41 gives -2: the 41 is not taken and starts the next sequence. The text must not be
// empty.
std::ptrdiff_t utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t n;
    // Only the second byte has a narrowed range: after E0 and F0 it shuts out overlong forms,
    // after ED surrogates, after F4 values above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (i >= s.size() || b(i) < (i == 1 ? lo : 0x80) || b(i) > (i == 1 ? hi : 0xBF)) {
            return -static_cast<std::ptrdiff_t>(i);
        }
    }
    return static_cast<std::ptrdiff_t>(n);
}

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code_point) {
    const unsigned cp = code_point;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The result views either text or repaired, so both must outlive it; repaired is written only once
// a broken sequence turns up.
std::string_view valid_utf8(std::string_view text, std::string& repaired) {
    std::size_t i = 0;
    const auto skip_ascii = [&] {
        // Tests eight bytes at once for a set high bit; memcpy allows any alignment.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += 8;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
    };
    for (;;) {
        skip_ascii();
        if (i == text.size())
            return text;
        const std::ptrdiff_t n = utf8_sequence(text.substr(i));
        if (n < 0)
            break;
        i += static_cast<std::size_t>(n);
    }
    // Everything before i has been checked and is copied whole.
    repaired.assign(text.data(), i);
    while (i < text.size()) {
        const std::size_t start = i;
        skip_ascii();
        repaired.append(text.data() + start, i - start);
        if (i == text.size())
            break;
        const std::ptrdiff_t n = utf8_sequence(text.substr(i));
        if (n > 0) {
            repaired.append(text.data() + i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            repaired += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return repaired;
}

std::string to_valid_utf8(std::string_view text) {
    std::string repaired;
    const std::string_view valid = valid_utf8(text, repaired);
    // An unchanged data pointer means nothing needed repair.
    return valid.data() == text.data() ? std::string(text) : std::move(repaired);
}

}  // namespace vesk::proto
