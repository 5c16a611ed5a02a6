// Texts as the widgets show them: mnemonics escaped in control texts, outside text made inert.
#include <gtest/gtest.h>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>

namespace brindlex {
namespace {

// First strong isolate and pop directional isolate: text between the two settles its own reading
// direction and cannot reorder the text around it.
const QChar isolateStart(0x2068);
const QChar isolateEnd(0x2069);
const QChar replacement(0xFFFD);

// A control takes a single ampersand as a mnemonic mark and shows a doubled one as "&". Each is
// doubled on its own, so a pair becomes four.
TEST(DisplayText, ControlTextsKeepEveryAmpersand) {
    EXPECT_EQ(controlText("Trackpad & Keyboard from Phone"), "Trackpad && Keyboard from Phone");
    EXPECT_EQ(controlText("&&"), "&&&&");
    EXPECT_EQ(controlText("Quit Brindlex"), "Quit Brindlex");
}

TEST(DisplayText, OutsideTextIsIsolatedAndLosesItsControlCharacters) {
    struct Case {
        std::string_view in;
        bool keepLineBreaks;
        QString out;
    };
    // Each control character or undecodable byte turns into one replacement character, while the
    // printable rest of an escape sequence, "[0m", stays. Keeping line breaks spares "\n" but not
    // U+2028. The right-to-left override may stay, because the closing isolate ends its effect.
    // Empty input still yields both isolates.
    const Case cases[] = {
        {"Ada's phone", false, "Ada's phone"},
        {"<b>x</b> &amp;", false, "<b>x</b> &amp;"},
        {"a\tb\x1b[0m\x7f", false,
         QString("a") + replacement + "b" + replacement + "[0m" + replacement},
        {"one\ntwo", false, QString("one") + replacement + "two"},
        {"one\ntwo", true, "one\ntwo"},
        {"one\u2028two", true, QString("one") + replacement + "two"},
        {"\u202Eevil", false, QString("\u202Eevil")},
        {"bad \xff\xfe bytes", false, QString("bad ") + replacement + replacement + " bytes"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outsideText(c.in, c.keepLineBreaks), isolateStart + c.out + isolateEnd) << c.in;
    }
}

TEST(PlainTextLabel, WrapsAWordLongerThanTheLineAndElidesOnOneLine) {
    // Two hundred letters with no space offer no ordinary place to break a line.
    const QString word(200, QChar('W'));
    PlainTextLabel wrapped(PlainTextLabel::Overflow::wrap);
    wrapped.setText(word);
    const int lineHeight = wrapped.fontMetrics().height();
    EXPECT_GE(wrapped.heightForWidth(200), 3 * lineHeight);  // broken anywhere, not overflowing
    EXPECT_LT(wrapped.minimumSizeHint().width(), 100);
    EXPECT_EQ(wrapped.accessibleName(), word);

    PlainTextLabel elided(PlainTextLabel::Overflow::elide);
    elided.setText(word);
    EXPECT_FALSE(elided.hasHeightForWidth());
    EXPECT_EQ(elided.sizeHint().height(), lineHeight);
    EXPECT_LT(elided.minimumSizeHint().width(), 100);
}

}  // namespace
}  // namespace brindlex
