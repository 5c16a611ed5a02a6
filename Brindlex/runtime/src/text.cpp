/*
 * Checks text for valid UTF-8 and strips white space from both ends of a view without copying it.
 */
#include <brindlex/runtime/text.hpp>

#include <vesk/util/utf8.hpp>

namespace brindlex {

bool isValidUtf8(std::string_view bytes) {
    return vesk::util::is_valid_utf8(bytes);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    // A character other than white space exists here, so the second search finds one: " a b "
    // gives 3 - 1 + 1 = 3 characters.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace brindlex
