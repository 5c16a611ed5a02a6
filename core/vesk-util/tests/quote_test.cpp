/*
 * Runs each text through all three Quoting forms and compares the whole result, outer quotes
 * included, so a change to one form's escapes cannot slip into another unnoticed.
 */
#include <vesk/util/quote.hpp>

#include <string>

#include <gtest/gtest.h>

namespace vesk::util {
namespace {

TEST(Quoted, EachFormEscapesItsOwnSet) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string json;
        std::string debug;
        std::string literal;
    };
    const Case cases[] = {
        // Bytes beyond ASCII stay, valid UTF-8 or not.
        {"plain \xC3\xA9\xFF", "\"plain \xC3\xA9\xFF\"", "\"plain \xC3\xA9\xFF\"",
         "\"plain \xC3\xA9\xFF\""},
        {"say \"hi\" \\ it's", "\"say \\\"hi\\\" \\\\ it's\"", "\"say \\\"hi\\\" \\\\ it's\"",
         "\"say \\\"hi\\\" \\\\ it\\'s\""},
        {"\n\r\t", "\"\\n\\r\\t\"", "\"\\n\\r\\t\"", "\"\\n\\r\\t\""},
        {"\0"s, "\"\\u0000\"", "\"\\0\"", "\"\\0\""},
        {"\b\f", "\"\\b\\f\"", "\"\\u{8}\\u{c}\"", "\"\\u{8}\\u{C}\""},
        {"\x1f\x7f", "\"\\u001f\x7f\"", "\"\\u{1f}\\u{7f}\"", "\"\\u{1F}\\u{7F}\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(quoted<Quoting::json>(c.text), c.json);
        EXPECT_EQ(quoted<Quoting::debug>(c.text), c.debug);
        EXPECT_EQ(quoted<Quoting::literal>(c.text), c.literal);
    }
}

}  // namespace
}  // namespace vesk::util
