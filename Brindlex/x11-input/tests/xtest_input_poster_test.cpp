// The XTest poster against a private X server, with Qt's widgets on the same server as the
// applications that receive what it posts.

#include <chrono>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCursor>
#include <QPlainTextEdit>
#include <QWheelEvent>
#include <QWidget>

#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/x11_main.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

#include "x11_keymap.hpp"

namespace brindlex {
namespace {

using ::testing::ElementsAre;

#define REQUIRE_X_SERVER()                                                            \
    if (testing::xServer() == nullptr) {                                              \
        GTEST_SKIP() << "Xvfb is not installed: the X11 tests need a private server"; \
    }

// Records the wheel's steps as Qt reports them: 120 per click, positive up and to the left.
class WheelRecorder final : public QWidget {
  public:
    std::vector<QPoint> steps;

  protected:
    void wheelEvent(QWheelEvent* event) override { steps.push_back(event->angleDelta()); }
};

MouseEvent movedTo(double x, double y) {
    return MouseEvent{.type = MouseEventType::mouseMoved, .location = {x, y}};
}

TEST(XTestInputPoster, TrustsADisplayWithXTestOutsideWayland) {
    REQUIRE_X_SERVER();
    const std::string display = testing::xServer()->display();
    {
        testing::ScopedEnvironment session("XDG_SESSION_TYPE", "x11");
        EXPECT_TRUE(XTestInputPoster(display).trusted());
    }
    {
        testing::ScopedEnvironment session("XDG_SESSION_TYPE", "wayland");
        EXPECT_FALSE(XTestInputPoster(display).trusted());
    }
    testing::ScopedEnvironment session("XDG_SESSION_TYPE", std::nullopt);
    EXPECT_TRUE(XTestInputPoster(display).trusted());

    const auto withoutXTest = testing::XvfbServer::start({"-extension", "XTEST"});
    ASSERT_TRUE(withoutXTest);
    XTestInputPoster poster(withoutXTest->display());
    EXPECT_FALSE(poster.trusted());
    poster.post(movedTo(10, 10));
    EXPECT_EQ(poster.pointerLocation(), std::nullopt);
    EXPECT_TRUE(poster.displays().empty());
}

TEST(XTestInputPoster, WithoutADisplayIsNotTrustedAndPostsNothing) {
    XTestInputPoster poster(":65000");
    EXPECT_FALSE(poster.trusted());
    poster.post(movedTo(10, 10));
    poster.post(KeyEvent{.keyCode = 0, .down = true, .text = u"x"});
    EXPECT_EQ(poster.pointerLocation(), std::nullopt);
    EXPECT_TRUE(poster.displays().empty());
}

TEST(XTestInputPoster, MovesThePointerAndTellsTheScreen) {
    REQUIRE_X_SERVER();
    XTestInputPoster poster(testing::xServer()->display());
    EXPECT_THAT(poster.displays(), ElementsAre(Rect{0, 0, 1440, 900}));
    poster.post(movedTo(1439.75, 12.5));  // the pixel the point lies in
    EXPECT_EQ(poster.pointerLocation(), (Point{1439, 12}));
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(1439, 12); }));
}

TEST(XTestInputPoster, ScrollsByWholeWheelClicksKeepingTheRest) {
    REQUIRE_X_SERVER();
    XTestInputPoster poster(testing::xServer()->display());
    WheelRecorder window;
    ASSERT_TRUE(testing::showActive(window));
    poster.post(movedTo(400, 300));
    poster.post(ScrollEvent{.vertical = 40, .horizontal = 0});     // 1 click, 8 left
    poster.post(ScrollEvent{.vertical = 24, .horizontal = 31});    // 32: 1 more; 31 left
    poster.post(ScrollEvent{.vertical = -64, .horizontal = -63});  // 2 down; -32: 1 right
    ASSERT_TRUE(testing::waitFor([&] { return window.steps.size() == 5; }));
    EXPECT_THAT(window.steps, ElementsAre(QPoint(0, 120), QPoint(0, 120), QPoint(0, -120),
                                          QPoint(0, -120), QPoint(-120, 0)));
}

TEST(XTestInputPoster, TypesTextTheKeyboardMapLacksAndKeepsTheMapClean) {
    REQUIRE_X_SERVER();
    QPlainTextEdit editor;
    ASSERT_TRUE(testing::showActive(editor));
    const std::string display = testing::xServer()->display();
    const int emptyBefore = emptyKeyCodes(display);
    const std::u16string text = u"aZ\u00e9\u015f\u4e2d\U0001F600";
    {
        XTestInputPoster poster(display);
        for (const char16_t* c : {u"a", u"Z", u"\u00e9", u"\u015f", u"\u4e2d", u"\U0001F600"}) {
            poster.post(KeyEvent{.keyCode = 0, .down = true, .text = c});
            poster.post(KeyEvent{.keyCode = 0, .down = false, .text = c});
        }
        // Shift+Home, then the shortcut of cut, on the phone command+x.
        poster.post(KeyEvent{.keyCode = 115, .down = true, .flags = flagShift});
        poster.post(KeyEvent{.keyCode = 115, .down = false, .flags = flagShift});
        ASSERT_TRUE(testing::waitFor([&] {
            return editor.textCursor().selectedText().size() == 7;
        })) << editor.toPlainText().toStdString();
        EXPECT_EQ(editor.textCursor().selectedText(), QString::fromStdU16String(text));
        poster.post(KeyEvent{.keyCode = 7, .down = true, .flags = flagCommand});
        poster.post(KeyEvent{.keyCode = 7, .down = false, .flags = flagCommand});
        ASSERT_TRUE(testing::waitFor([&] { return editor.toPlainText().isEmpty(); }));
    }
    // The spare key codes it took for é, ş, 中 and 😀 are empty again.
    EXPECT_EQ(emptyKeyCodes(display), emptyBefore);
}

}  // namespace
}  // namespace brindlex
