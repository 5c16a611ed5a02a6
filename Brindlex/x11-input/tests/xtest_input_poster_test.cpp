// The XTest poster against a private X server, with Qt's widgets on the same server as the
// applications that receive what it posts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCursor>
#include <QPlainTextEdit>
#include <QWheelEvent>
#include <QWidget>

#include <brindlex/desktop-doubles/input_event_printers.hpp>
#include <brindlex/desktop-doubles/posting_cases.hpp>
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

PhoneMove movedBy(double dx, double dy) {
    return PhoneMove{dx, dy};
}

PhoneText typed(const char32_t* character) {
    return PhoneText{character};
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
    const auto before = pointerOn(withoutXTest->display());
    poster.post(movedBy(10, 10));
    EXPECT_EQ(pointerOn(withoutXTest->display()), before);
}

// A display that comes up after the poster was made: trust is read from the connection when it
// is asked, not settled at the start.
TEST(XTestInputPoster, TrustsADisplayThatComesUpLater) {
    REQUIRE_X_SERVER();
    testing::ScopedEnvironment session("XDG_SESSION_TYPE", "x11");
    std::optional<testing::XvfbServer> late;
    std::optional<XTestInputPoster> poster;
    // A number no server holds: the poster finds no display there, then the server takes it.
    for (int number = 300; number < 340 && !late; ++number) {
        const std::string name = ":" + std::to_string(number);
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            continue;
        }
        poster.emplace(name);
        ASSERT_FALSE(poster->trusted());
        late = testing::XvfbServer::start({name});
    }
    if (!late) {
        GTEST_SKIP() << "no private X server could be started on a chosen display";
    }
    EXPECT_TRUE(poster->trusted());
    const auto before = pointerOn(late->display());
    ASSERT_TRUE(before);
    poster->post(movedBy(-20, 30));
    EXPECT_TRUE(testing::waitFor([&] {
        return pointerOn(late->display()) == std::pair(before->first - 20, before->second + 30);
    }));
}

TEST(XTestInputPoster, WithoutADisplayIsNotTrustedAndPostsNothing) {
    XTestInputPoster poster(":65000");
    EXPECT_FALSE(poster.trusted());
    poster.post(movedBy(10, 10));
    poster.post(typed(U"x"));
    poster.releaseAll();
    poster.releaseTrust();
    EXPECT_FALSE(poster.trusted());
}

// By whole pixels, the fractions kept for the next move; the server keeps the pointer on the
// screen, as it keeps the mouse's.
TEST(XTestInputPoster, MovesThePointerByWholePixelsKeepingTheFractionsOnTheScreen) {
    REQUIRE_X_SERVER();
    XTestInputPoster poster(testing::xServer()->display());
    QCursor::setPos(100, 100);
    ASSERT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(100, 100); }));
    poster.post(movedBy(10.75, -0.5));
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(110, 100); }));
    poster.post(movedBy(0.5, -0.75));  // 1.25 and -1.25 with what was kept
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(111, 99); }));
    poster.post(movedBy(5000, -5000));
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(1439, 0); }));
}

TEST(XTestInputPoster, ScrollsByWholeWheelClicksKeepingTheRest) {
    REQUIRE_X_SERVER();
    XTestInputPoster poster(testing::xServer()->display());
    WheelRecorder window;
    ASSERT_TRUE(testing::showActive(window));
    QCursor::setPos(window.mapToGlobal(window.rect().center()));
    poster.post(PhoneScroll{.vertical = 40, .horizontal = 0});     // 1 click, 8 left
    poster.post(PhoneScroll{.vertical = 24, .horizontal = 31});    // 32: 1 more; 31 left
    poster.post(PhoneScroll{.vertical = -64, .horizontal = -63});  // 2 down; -32: 1 right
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
    const std::u32string text = U"aZ\u00e9\u015f\u4e2d\U0001F600";
    {
        XTestInputPoster poster(display);
        for (const char32_t* c : {U"a", U"Z", U"\u00e9", U"\u015f", U"\u4e2d", U"\U0001F600"}) {
            poster.post(typed(c));
        }
        // Shift+Home, then the shortcut of cut, on the phone command+x.
        poster.post(PhoneKeyPress{*PhoneKey::named("home"), {.shift = true}});
        ASSERT_TRUE(testing::waitFor([&] {
            return editor.textCursor().selectedText().size() == 7;
        })) << editor.toPlainText().toStdString();
        EXPECT_EQ(editor.textCursor().selectedText(), QString::fromUcs4(text.data(), 6));
        poster.post(PhoneKeyPress{*PhoneKey::named("x"), {.cmd = true}});
        ASSERT_TRUE(testing::waitFor([&] { return editor.toPlainText().isEmpty(); }));
    }
    // The spare key codes it took for é, ş, 中 and 😀 are empty again.
    EXPECT_EQ(emptyKeyCodes(display), emptyBefore);
}

// The cases every poster must pass, as an application on the display receives them.
TEST(XTestInputPoster, PostsThePhonesKeysAndButtonsAsApplicationsReceiveThem) {
    REQUIRE_X_SERVER();
    const std::string display = testing::xServer()->display();
    const auto recorder = InputRecorder::open(display);
    ASSERT_TRUE(recorder) << "the recorder cannot take the keyboard and the pointer";
    for (const auto& c : postingCases()) {
        SCOPED_TRACE(c.name);
        XTestInputPoster poster(display);
        for (const auto& event : c.events) {
            poster.post(event);
        }
        EXPECT_EQ(recorder->take(c.received.size()), c.received);
    }
}

// The X server keeps what XTest pressed down after the client that pressed it has gone.
TEST(XTestInputPoster, LetsGoOfWhatItHoldsWhenToldWhenTrustEndsAndWhenItGoes) {
    REQUIRE_X_SERVER();
    const std::string display = testing::xServer()->display();
    enum class Way { releaseAll, releaseTrust, destroyed };
    for (const Way way : {Way::releaseAll, Way::releaseTrust, Way::destroyed}) {
        SCOPED_TRACE(static_cast<int>(way));
        std::optional<XTestInputPoster> poster(display);
        poster->post(PhoneButton{MouseButton::left, true});
        poster->post(PhoneButton{MouseButton::right, true});
        ASSERT_TRUE(testing::waitFor([&] {
            return buttonsDownOn(display) == std::vector<int>{1, 3};
        }));
        switch (way) {
            case Way::releaseAll:
                poster->releaseAll();
                break;
            case Way::releaseTrust:
                poster->releaseTrust();
                break;
            case Way::destroyed:
                poster.reset();
                break;
        }
        EXPECT_TRUE(testing::waitFor([&] { return buttonsDownOn(display) == std::vector<int>{}; }));
        if (poster) {
            // Let go of once: a later press and release go as before.
            poster->post(PhoneClick{MouseButton::left, 1});
            poster->releaseAll();
            EXPECT_EQ(buttonsDownOn(display), std::vector<int>{});
        }
    }
}

}  // namespace
}  // namespace brindlex
