#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include <veskcore/records.hpp>

namespace veskcore::test {

// Bytes written as pairs of hexadecimal digits, with spaces between groups for the reader.
inline Bytes hex(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    Bytes out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, out[i], 16);
    }
    return out;
}

}  // namespace veskcore::test
