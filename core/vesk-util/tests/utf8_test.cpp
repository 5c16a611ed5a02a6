#include <vesk/util/utf8.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::util {
namespace {

// Where checking stops, which the C interface reports, and the repair, which must agree with it:
// one U+FFFD for each part that checking delimits.
TEST(Utf8, ErrorAndRepairAgreeOnEachInvalidPart) {
    struct Case {
        std::string text;
        std::optional<std::size_t> valid_up_to;  // none: valid
        std::optional<std::size_t> error_len;    // none: cut short at the end
        std::string repaired;
    };
    const Case cases[] = {
        {"plain ascii text, longer than a word", std::nullopt, std::nullopt,
         "plain ascii text, longer than a word"},
        {"h\xC3\xA9llo \xF0\x9F\x98\x80", std::nullopt, std::nullopt,
         "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"ab\x80"
         "cd",
         2, 1,
         "ab\xEF\xBF\xBD"
         "cd"},
        {"ab\xE2\x28", 2, 1, "ab\xEF\xBF\xBD("},
        {"ab\xE2\x82", 2, std::nullopt, "ab\xEF\xBF\xBD"},
        {"\xF0", 0, std::nullopt, "\xEF\xBF\xBD"},
        {"\xF0\x80\x80\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"x\xF4\x90\x80\x80", 1, 1, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const auto error = utf8_error(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), !c.valid_up_to);
        ASSERT_EQ(error.has_value(), c.valid_up_to.has_value());
        if (error) {
            EXPECT_EQ(error->valid_up_to, *c.valid_up_to);
            EXPECT_EQ(error->error_len, c.error_len);
        }
        EXPECT_EQ(to_valid_utf8(c.text), c.repaired);
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t name\xC2\xA0\n"), "name");
    EXPECT_EQ(trim_white_space_start("\xE2\x80\xA8 a b "), "a b ");
    // U+200B ZERO WIDTH SPACE is not White_Space.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
    EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
}

}  // namespace
}  // namespace vesk::util
