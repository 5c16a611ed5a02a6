// Texts as the widgets show them: mnemonics escaped in control texts, outside text made inert.
#include <QLabel>
#include <QTest>

#include <brindlex/ui/display_text.hpp>
#include <brindlex/ui/menu_bar_item.hpp>
#include <brindlex/ui/plain_text_label.hpp>

#include "ui_fixture.hpp"

namespace brindlex {
namespace {

// Checks the helpers and the label that turn strings into widget text, then the placing of the
// panel beside the tray icon. Expected results stand in tables, and a failing row prints its input
// or its description. The characters here build the expected outside texts: a mark before, a mark
// after, and the one that takes a control character's place.
const QChar isolateStart(0x2068);
const QChar isolateEnd(0x2069);
const QChar replacement(0xFFFD);

TEST(DisplayText, ControlTextsKeepEveryAmpersand) {
    EXPECT_EQ(controlText("Trackpad & Keyboard from Phone"), "Trackpad && Keyboard from Phone");
    // Ampersands next to each other are doubled too: two become four, so a text passed through
    // twice would show too many.
    EXPECT_EQ(controlText("&&"), "&&&&");
    EXPECT_EQ(controlText("Quit Brindlex"), "Quit Brindlex");
}

TEST(DisplayText, OutsideTextIsIsolatedAndLosesItsControlCharacters) {
    struct Case {
        std::string_view in;
        bool keepLineBreaks;
        QString out;
    };
    // In the third row the tab, escape and delete characters become one replacement each, while
    // "[0m" stays as ordinary letters.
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
        // The marks surround an empty text as well, which comes out as the two marks alone.
        EXPECT_EQ(outsideText(c.in, c.keepLineBreaks), isolateStart + c.out + isolateEnd) << c.in;
    }
}

TEST(PlainTextLabel, WrapsAWordLongerThanTheLineAndElidesOnOneLine) {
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

TEST(PanelPosition, StaysBesideTheIconAndInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(280, 500);
    struct Case {
        const char* where;
        QRect icon;
        QPoint expected;
    };
    // The gap to the icon is 4: below a top icon y is 0 + 28 + 4 = 32, above a bottom one 772 - 4
    // - 500 = 268. The right edge holds x to 1280 - 280 = 1000.
    const Case cases[] = {
        {"top left", QRect(100, 0, 24, 28), QPoint(100, 32)},
        {"top right, pushed in", QRect(1256, 0, 24, 28), QPoint(1000, 32)},
        {"bottom, opens upwards", QRect(600, 772, 24, 28), QPoint(600, 268)},
        {"bottom right", QRect(1256, 772, 24, 28), QPoint(1000, 268)},
        {"the pointer in mid-screen", QRect(640, 100, 1, 1), QPoint(640, 105)},
        {"left of the screen", QRect(-50, 0, 24, 28), QPoint(0, 32)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panelPosition(c.icon, panel, screen), c.expected) << c.where;
    }
    // A panel taller than the space below the pointer moves up rather than off the screen.
    EXPECT_EQ(panelPosition(QRect(10, 390, 1, 1), QSize(280, 700), screen), QPoint(10, 100));
}

}  // namespace
}  // namespace brindlex
