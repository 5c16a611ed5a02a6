#pragma once

// Character-level handling of texts that phones send (names, prompts) and that the app publishes
// (media titles). Phones' texts arrive as valid UTF-8, since the JSON reader refuses anything
// else, but the hubs' entry points take any bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::agent::text {

// The scalar value at `pos` and its length in bytes. A byte that starts no complete sequence counts
// as one character of its own, U+FFFD, which is neither a control nor white space.
struct Character {
    char32_t value;
    std::size_t length;
};
Character at(std::string_view s, std::size_t pos);

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// The characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end.
std::string_view trim(std::string_view s);

// The first `count` characters of `s`, or all of it.
std::string_view first_characters(std::string_view s, std::size_t count);

}  // namespace vesk::agent::text
