#include <string>

#include <gtest/gtest.h>

#include <brindlex/runtime/text.hpp>

namespace brindlex {
namespace {

TEST(Text, IsValidUtf8AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"h\xC3\xA9llo \xE2\x86\x92 \xF0\x9F\x98\x80", true},  // é, →, an emoji
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},                // U+FFFF, U+10FFFF
        {"\xFF", false},
        {"\x80", false},              // a continuation alone
        {"\xC3", false},              // cut short
        {"\xE2\x86", false},          // cut short
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xF0\x8F\xBF\xBF", false},  // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xC3\xA9\xC3", false},      // valid, then cut short
        {"\xE2\x28\xA1", false},      // a bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Text, TrimmedDropsWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimmed("  pts/3\n"), "pts/3");
    EXPECT_EQ(trimmed("\t 4242 \r\n"), "4242");
    EXPECT_EQ(trimmed("a b"), "a b");
    EXPECT_EQ(trimmed(" \n\t"), "");
    EXPECT_EQ(trimmed(""), "");
}

}  // namespace
}  // namespace brindlex
