#pragma once

#include <string_view>

namespace brindlex {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The text without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);

}  // namespace brindlex
