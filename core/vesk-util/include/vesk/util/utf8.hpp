#pragma once

// UTF-8 as the protocol, the C interface and the text they carry need it: sequences checked one at
// a time, text from outside (file bytes, paths, process names) made valid before it goes anywhere
// that needs it, and Unicode white space trimmed from text that is valid already.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::util {

// The sequence at the start of `s` (not empty): its length when it is one valid UTF-8 sequence
// (overlong forms, surrogates and code points beyond U+10FFFF are not), otherwise, negated, the
// length of the invalid part that one U+FFFD stands for: the longest start of a sequence that could
// still have been valid, at least one byte.
inline std::ptrdiff_t utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t n;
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

// Appends the UTF-8 form of a code point up to U+10FFFF.
inline void append_utf8(std::string& out, unsigned code_point) {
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

namespace detail {

// Moves `i` past the ASCII run that starts there, eight bytes at a time where it can: most text is
// ASCII.
inline void skip_ascii(std::string_view text, std::size_t& i) {
    while (i + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        i += 8;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
}

}  // namespace detail

// Where a text stops being UTF-8: the length of the valid start, and the length of the invalid
// part that follows it (as utf8_sequence delimits it), or none when the text ends inside a
// character that could still have been valid.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
};

inline std::optional<Utf8Error> utf8_error(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        detail::skip_ascii(text, i);
        if (i == text.size())
            return std::nullopt;
        const std::ptrdiff_t n = utf8_sequence(text.substr(i));
        if (n < 0) {
            const auto bad = static_cast<std::size_t>(-n);
            const auto lead = static_cast<unsigned char>(text[i]);
            // A valid lead whose sequence fails only for want of bytes was cut short.
            const bool cut = lead >= 0xC2 && lead <= 0xF4 && i + bad == text.size();
            return Utf8Error{i, cut ? std::nullopt : std::optional<std::size_t>(bad)};
        }
        i += static_cast<std::size_t>(n);
    }
}

inline bool is_valid_utf8(std::string_view text) {
    return !utf8_error(text);
}

// The text itself when it is valid UTF-8, else a copy in `repaired` in which every invalid part
// became U+FFFD: one for each longest start of a sequence that could still have been valid, at
// least one byte. Such a part never holds an ASCII byte, so a text may be split at line feeds
// before or after the repair with the same result.
inline std::string_view valid_utf8(std::string_view text, std::string& repaired) {
    const auto error = utf8_error(text);
    if (!error)
        return text;
    std::size_t i = error->valid_up_to;
    repaired.assign(text.data(), i);
    while (i < text.size()) {
        const std::size_t start = i;
        detail::skip_ascii(text, i);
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

// The same as a string of its own.
inline std::string to_valid_utf8(std::string_view text) {
    std::string repaired;
    const std::string_view valid = valid_utf8(text, repaired);
    return valid.data() == text.data() ? std::string(text) : std::move(repaired);
}

// A character of text that may hold any bytes: its scalar value and its length in bytes. A byte
// that starts no complete sequence counts as one character of its own, U+FFFD, which is neither a
// control nor white space.
struct Utf8Char {
    char32_t value;
    std::size_t length;
};

// The character at `pos`, which is within `s`.
inline Utf8Char utf8_char_at(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || s.size() - pos < length)
        return {0xFFFD, 1};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

// Unicode's White_Space property: names and prompts are typed by people, with more than ASCII
// blanks at hand.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `s` without the white space at its start.
inline std::string_view trim_white_space_start(std::string_view s) {
    while (!s.empty()) {
        const Utf8Char c = utf8_char_at(s, 0);
        if (!is_white_space(c.value))
            break;
        s.remove_prefix(c.length);
    }
    return s;
}

// `s` without the white space at either end. The end is walked backwards, so a long text costs no
// more than its blanks: a sequence that does not reach the end exactly leaves the last byte a
// character of its own, as it is read forwards too.
inline std::string_view trim_white_space(std::string_view s) {
    s = trim_white_space_start(s);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        const Utf8Char c = utf8_char_at(s, start);
        if (start + c.length != s.size() || !is_white_space(c.value))
            break;
        s.remove_suffix(c.length);
    }
    return s;
}

}  // namespace vesk::util
