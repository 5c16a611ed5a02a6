#include "text.hpp"

#include <vesk/util/utf8.hpp>

namespace vesk::agent::text {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view first_characters(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    for (; pos < s.size() && count > 0; --count)
        pos += util::utf8_char_at(s, pos).length;
    return s.substr(0, pos);
}

}  // namespace vesk::agent::text
