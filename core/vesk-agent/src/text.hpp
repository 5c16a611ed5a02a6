#pragma once

// Character-level handling of texts that phones send (names, prompts) and that the app publishes
// (media titles). Phones' texts arrive as valid UTF-8, since the JSON reader refuses anything
// else, but the hubs' entry points take any bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::agent::text {

// Characters are read as vesk::util::utf8_char_at reads them: a byte that starts no complete
// sequence is one character of its own, U+FFFD.

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// Unicode's format characters (general category Cf, as of Unicode 15): invisible, like the
// zero-width space and the byte order mark.
bool is_format(char32_t c);

// The first `count` characters of `s`, or all of it.
std::string_view first_characters(std::string_view s, std::size_t count);

}  // namespace vesk::agent::text
