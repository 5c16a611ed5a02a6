#pragma once

// Text from outside (file bytes, paths) made valid UTF-8 before it goes anywhere that needs it.

#include <string>
#include <string_view>

namespace vesk::agent::claude {

// The text itself when it is valid UTF-8, else a copy in `repaired` in which every invalid part
// became U+FFFD: one for each longest start of a sequence that could still have been valid, at
// least one byte. Such a part never holds an ASCII byte, so a text may be split at line feeds
// before or after the repair with the same result.
std::string_view valid_utf8(std::string_view text, std::string& repaired);

// The same as a string of its own.
std::string to_valid_utf8(std::string_view text);

}  // namespace vesk::agent::claude
