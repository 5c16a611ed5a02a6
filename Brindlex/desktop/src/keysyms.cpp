#include <brindlex/desktop/keysyms.hpp>

#include <map>

namespace brindlex {

std::optional<Keysym> keysymForMacKeyCode(std::uint16_t code) {
    static const std::map<std::uint16_t, Keysym> table = [] {
        std::map<std::uint16_t, Keysym> keys = {
            {36, 0xFF0D},  {48, 0xFF09},  {49, 0x20},    {51, 0xFF08},  {117, 0xFFFF},
            {53, 0xFF1B},  {123, 0xFF51}, {124, 0xFF53}, {126, 0xFF52}, {125, 0xFF54},
            {115, 0xFF50}, {119, 0xFF57}, {116, 0xFF55}, {121, 0xFF56},
        };
        constexpr std::uint16_t letters[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                               45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
        for (Keysym i = 0; i < 26; ++i) {
            keys.emplace(letters[i], 'a' + i);
        }
        constexpr std::uint16_t digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        for (Keysym i = 0; i < 10; ++i) {
            keys.emplace(digits[i], '0' + i);
        }
        return keys;
    }();
    const auto it = table.find(code);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}

// Latin-1 has keysyms of the same number; everything else has the Unicode range of keysyms.
Keysym keysymForCodePoint(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        return c;
    }
    return 0x1000000 + c;
}

std::u32string codePoints(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

std::vector<Keysym> modifierKeysyms(EventFlags flags) {
    std::vector<Keysym> keys;
    if ((flags & (flagCommand | flagControl)) != 0) {
        keys.push_back(keysymControlL);
    }
    if ((flags & flagAlternate) != 0) {
        keys.push_back(keysymAltL);
    }
    if ((flags & flagShift) != 0) {
        keys.push_back(keysymShiftL);
    }
    return keys;
}

}  // namespace brindlex
