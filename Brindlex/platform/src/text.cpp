/*
 * Checks that bytes are well-formed UTF-8 and strips ASCII whitespace from both ends of a text.
 * The two functions share no state and copy nothing: the trimmed result is a view into the
 * caller's bytes, so it must not outlive them.
 */
#include <brindlex/platform/text.hpp>

namespace brindlex {

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The range of the second byte narrows for the leads that could start an overlong form,
        // a surrogate or a code point past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Stray continuation bytes end here, as do C0 and C1, which could only start overlong
            // forms, and F5 to FF.
            return false;
        }
        // Checked before any later byte is read: E2 82 at the end leaves 2 bytes where 3 are
        // needed.
        if (bytes.size() - i < length) {
            return false;
        }
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    // For " ab " the first kept index is 1 and the last 2, so 2 - 1 + 1 = 2 characters stay.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace brindlex
