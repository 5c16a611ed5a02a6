#pragma once

// UTF-8 as the protocol and the text it carries need it: sequences checked one at a time, and text
// from outside (file bytes, paths, process names) made valid before it goes anywhere that needs it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::proto {

// The sequence at the start of `s` (not empty): its length when it is one valid UTF-8 sequence
// (overlong forms, surrogates and code points beyond U+10FFFF are not), otherwise, negated, the
// length of the invalid part that one U+FFFD stands for: the longest start of a sequence that could
// still have been valid, at least one byte.
std::ptrdiff_t utf8_sequence(std::string_view s);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(std::string& out, unsigned code_point);

// The text itself when it is valid UTF-8, else a copy in `repaired` in which every invalid part
// became U+FFFD: one for each longest start of a sequence that could still have been valid, at
// least one byte. Such a part never holds an ASCII byte, so a text may be split at line feeds
// before or after the repair with the same result.
std::string_view valid_utf8(std::string_view text, std::string& repaired);

// The same as a string of its own.
std::string to_valid_utf8(std::string_view text);

}  // namespace vesk::proto
