/*
 * Sorts single code points into control and format characters by fixed ranges, and cuts strings by
 * decoded characters rather than bytes.
 */
#include "text.hpp"

#include <vesk/util/utf8.hpp>

namespace vesk::agent::text {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_format(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Both ends are inclusive, so a lone character has the same value twice.
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

std::string_view first_characters(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    // Stops at the end of the text or when the count runs out, whichever is first. With count 2,
    // "aéb" advances by 1 and then 2 bytes, so the cut falls at byte 3 and never splits the é.
    for (; pos < s.size() && count > 0; --count)
        pos += util::utf8_char_at(s, pos).length;
    return s.substr(0, pos);
}

}  // namespace vesk::agent::text
