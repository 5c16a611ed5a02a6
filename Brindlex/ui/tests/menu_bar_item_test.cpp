// Where the panel opens beside the tray icon or as the app's main window, and how it keeps to the
// screen while other windows come and go, driven through its real widgets on Qt's offscreen
// platform.
#include <QMessageBox>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <brindlex/testing/helpers.hpp>
#include <brindlex/ui/claude_section.hpp>
#include <brindlex/ui/menu_bar_item.hpp>
#include <brindlex/ui/menu_content.hpp>

#include "ui_fixture.hpp"

namespace brindlex {
namespace {

TEST(PanelPosition, StaysBesideTheIconAndInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(280, 500);
    struct Case {
        const char* where;
        QRect icon;
        QPoint expected;
    };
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

// The windows the panel opens come up in the middle of the screen; the panel as the main window
// must stay clear of one as wide as "Pair Phone" (340) on a common screen, and inside every screen.
TEST(MainWindowPosition, KeepsOutOfTheMiddleAndInsideTheScreen) {
    struct Case {
        const char* screen;
        QRect area;
        QSize panel;
        QPoint expected;
    };
    const Case cases[] = {
        {"1280 x 800", QRect(0, 0, 1280, 800), QSize(280, 500), QPoint(180, 150)},
        {"a second screen to the right", QRect(1920, 0, 1920, 1080), QSize(280, 500),
         QPoint(2260, 290)},
        {"below a top bar", QRect(0, 32, 1280, 768), QSize(280, 500), QPoint(180, 166)},
        {"taller than the screen", QRect(0, 0, 800, 400), QSize(280, 600), QPoint(60, 0)},
        {"narrow", QRect(0, 0, 400, 600), QSize(280, 500), QPoint(0, 50)},
    };
    for (const auto& c : cases) {
        const QPoint at = mainWindowPosition(c.panel, c.area);
        EXPECT_EQ(at, c.expected) << c.screen;
    }
    const QRect screen(0, 0, 1280, 800);
    const QRect panel(mainWindowPosition(QSize(280, 500), screen), QSize(280, 500));
    QRect pairing(0, 0, 340, 450);
    pairing.moveCenter(screen.center());
    EXPECT_FALSE(panel.intersects(pairing));
}

class MenuBarItemTest : public UiTest {
  protected:
    std::unique_ptr<MenuBarItem> makeItem(
        AgentController& controller, const QString& platform = QGuiApplication::platformName()) {
        return std::make_unique<MenuBarItem>(
            [&controller] {
                return std::make_unique<MenuContent>(controller,
                                                     MenuContent::Dependencies{
                                                         .openWindow = [](std::string_view) {},
                                                         .quit = [] {},
                                                         .inputTrusted = [] { return true; },
                                                         .askInputTrust = [] {},
                                                     });
            },
            nullptr, nullptr, platform);
    }

    // Shows `window` and makes it the active one, as the user going to another window does;
    // whether it became so.
    static bool activate(QWidget& window) {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    // The words the Claude Code section shows, one each.
    static QStringList claudeWords(const MenuContent& panel) {
        return labelsOf(panel.claudeSection()).split('|');
    }
};

// A popup closes at the first click outside it, and the confirmation's buttons are outside it:
// the answer would leave the user without the panel and its new state.
TEST_F(MenuBarItemTest, AnsweringTheClaudeConfirmationBringsThePopupBackWithTheNewState) {
    const auto controller = make();
    const auto item = makeItem(*controller);
    MenuContent& panel = item->panel();
    struct Case {
        const char* answer;
        const char* state;
    };
    for (const Case& c : {Case{"Cancel", "not connected"}, Case{"Connect", "connected"}}) {
        item->showPanelBesideIcon();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        EXPECT_EQ(QApplication::activePopupWidget(), &panel);
        const QPoint where = panel.pos();
        QTest::mouseClick(button(panel, QString("Connect to Claude Code\u2026")), Qt::LeftButton);
        QMessageBox* box = panel.claudeSection().confirmation();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

        QTest::mouseClick(button(*box, c.answer), Qt::LeftButton);
        EXPECT_TRUE(brindlex::testing::waitFor([&] { return panel.isVisible(); })) << c.answer;
        EXPECT_EQ(panel.claudeSection().confirmation(), nullptr);
        EXPECT_EQ(panel.pos(), where) << c.answer;
        EXPECT_TRUE(claudeWords(panel).contains(c.state)) << c.answer;
        if (std::string_view(c.answer) == "Connect") {
            screenshot(panel, "panel-after-claude-confirmation");
        }
        item->hidePanel();
    }
}

TEST_F(MenuBarItemTest, OnlyThePopupClosesForAWindowThePanelOpens) {
    const auto controller = make();
    const auto item = makeItem(*controller);
    MenuContent& panel = item->panel();

    item->showPanelBesideIcon();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    item->closePopup();
    EXPECT_FALSE(panel.isVisible());

    item->showPanelAsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.windowType(), Qt::Window);
    item->closePopup();
    EXPECT_TRUE(panel.isVisible());

    // Closed by the user, it comes back where it was, as a later start asks.
    const QPoint where = panel.pos();
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    item->showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.pos(), where);
}

// Wayland has no popup that a click outside closes for a panel over the desktop's tray: there the
// panel is a frameless window of its own, which closes when the user goes to another window (also
// after a later start of the app showed it again), and comes back after the Claude Code
// confirmation as X11's popup does. As the main window it stays.
TEST_F(MenuBarItemTest, OnWaylandThePanelBesideTheIconClosesWhenAnotherWindowIsActivated) {
    const auto controller = make();
    const auto item = makeItem(*controller, "wayland");
    MenuContent& panel = item->panel();
    QWidget other;
    other.resize(200, 100);

    item->showPanelBesideIcon();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_TRUE(activate(other));
    EXPECT_TRUE(brindlex::testing::waitFor([&] { return !panel.isVisible(); }));
    other.hide();

    // A later start while it is open shows it again. The desktop (KWin) moves no focus to a window
    // that has it: the panel is still the user's.
    item->showPanelBesideIcon();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    item->showPanelBesideIcon("a-later-start's-token");
    ASSERT_TRUE(activate(other));
    EXPECT_TRUE(brindlex::testing::waitFor([&] { return !panel.isVisible(); }))
        << "the panel stayed after a later start";
    other.hide();

    item->showPanelBesideIcon();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QTest::mouseClick(button(panel, QString("Connect to Claude Code\u2026")), Qt::LeftButton);
    QMessageBox* box = panel.claudeSection().confirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    QTest::mouseClick(button(*box, "Connect"), Qt::LeftButton);
    EXPECT_TRUE(brindlex::testing::waitFor([&] { return panel.isVisible(); }));
    EXPECT_TRUE(claudeWords(panel).contains("connected"));

    item->showPanelAsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_EQ(panel.windowType(), Qt::Window);
    ASSERT_TRUE(activate(other));
    EXPECT_TRUE(panel.isVisible());
}

// Escape closes the panel beside the icon, as it closes X11's popup, wherever the focus is in it;
// the panel as the main window stays.
TEST_F(MenuBarItemTest, EscapeClosesThePanelBesideTheIconOnly) {
    for (const QString& platform : {QGuiApplication::platformName(), QString("wayland")}) {
        const auto controller = make();
        const auto item = makeItem(*controller, platform);
        MenuContent& panel = item->panel();
        const auto pressEscape = [&] {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus != nullptr ? focus : &panel, Qt::Key_Escape);
        };

        item->showPanelBesideIcon();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        button(panel, "Quit Brindlex")->setFocus();
        pressEscape();
        EXPECT_FALSE(panel.isVisible()) << platform.toStdString();

        item->showPanelAsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        pressEscape();
        EXPECT_TRUE(panel.isVisible()) << platform.toStdString();
    }
}

// GNOME's AppIndicator activates the icon at each click of a double click: the second one is the
// same click, and leaves the panel open. An activation later closes it.
TEST_F(MenuBarItemTest, ADoubleActivationOpensThePanel) {
    for (const QString& platform : {QGuiApplication::platformName(), QString("wayland")}) {
        const auto controller = make();
        const auto item = makeItem(*controller, platform);
        const auto activate = [&] { Q_EMIT item->icon().activated(QSystemTrayIcon::Trigger); };

        activate();
        activate();
        MenuContent& panel = item->panel();
        EXPECT_TRUE(panel.isVisible()) << platform.toStdString();

        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        activate();
        EXPECT_FALSE(panel.isVisible()) << platform.toStdString();
    }
}

}  // namespace
}  // namespace brindlex
