#pragma once

// A text between double quotes, with quotes, backslashes and control characters escaped: as JSON
// writes a string, and as the failure texts and error descriptions show a text. Every other byte,
// UTF-8 or not, is copied as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::util {

enum class Quoting : std::uint8_t {
    // \" \\ \b \f \n \r \t, every other control character as \u00xx.
    json,
    // \" \\ \n \r \t \0, every other control character and DEL as \u{x}: lower-case hexadecimal
    // digits without leading zeros.
    debug,
    // As `debug`, with apostrophes escaped (\') and the digits in upper case.
    literal,
};

namespace detail {

template <Quoting Q>
constexpr bool stays(unsigned char c) {
    if (c < 0x20 || c == '"' || c == '\\') {
        return false;
    }
    if constexpr (Q != Quoting::json) {
        if (c == 0x7F) {
            return false;
        }
    }
    if constexpr (Q == Quoting::literal) {
        if (c == '\'') {
            return false;
        }
    }
    return true;
}

template <Quoting Q>
void append_escape(std::string& out, unsigned char c) {
    constexpr std::string_view hex =
        Q == Quoting::literal ? "0123456789ABCDEF" : "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if constexpr (Q == Quoting::json) {
        if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    } else {
        if (c == '\'') {
            out += "\\'";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += "\\u{";
            if (c >= 0x10) {
                out += hex[c >> 4];
            }
            out += hex[c & 0xF];
            out += '}';
        }
    }
}

}  // namespace detail

template <Quoting Q>
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Runs of bytes that stay as they are go in one piece; most texts have nothing to escape.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (detail::stays<Q>(c)) {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        detail::append_escape<Q>(out, c);
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

template <Quoting Q>
std::string quoted(std::string_view text) {
    std::string out;
    append_quoted<Q>(out, text);
    return out;
}

}  // namespace vesk::util
