#include "text.hpp"

namespace vesk::agent::text {

Character at(std::string_view s, std::size_t pos) {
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

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Character c = at(s, begin);
        if (!is_white_space(c.value))
            break;
        begin += c.length;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        const Character c = at(s, pos);
        pos += c.length;
        if (!is_white_space(c.value))
            end = pos;
    }
    return s.substr(begin, end - begin);
}

std::string_view first_characters(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    for (; pos < s.size() && count > 0; --count)
        pos += at(s, pos).length;
    return s.substr(0, pos);
}

}  // namespace vesk::agent::text
