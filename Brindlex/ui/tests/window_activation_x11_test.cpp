// X11's startup id on a private X server, through Qt's own xcb plugin. Handed the id, the plugin
// puts it where the window manager reads it for the window it maps next, and then tells the
// launcher that the start it waited for has shown itself; the window's requests carry the time of
// the launcher's click. The message and the window's user time are what the test sees.
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/x11_main.hpp>
#include <brindlex/ui/window_activation.hpp>

#include "startup_messages.hpp"

namespace brindlex {
namespace {

TEST(PresentWindowOnX11, TheStartupIdReachesTheDesktopThroughQtsPlugin) {
    if (testing::xServer() == nullptr) {
        GTEST_SKIP() << "needs Xvfb";
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const DesktopActivation desktop = DesktopActivation::current();
    ASSERT_NE(desktop.setStartupId, nullptr);

    StartupMessages messages;
    ASSERT_TRUE(messages);
    // A click in the launcher later than anything the app has seen, which the plugin's time
    // follows otherwise.
    const unsigned long clickTime = messages.serverTime() + 100000;
    const std::string id = "host;1702835123;456789;1234_TIME" + std::to_string(clickTime);
    QWidget window;
    presentWindow(window, id, desktop);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(messages.waitForSome(), std::vector<std::string>{"remove: ID=" + id});
    EXPECT_EQ(messages.userTimeOf(window.winId()), clickTime);
}

// A start that showed no window (the icon drawn by a D-Bus tray) is ended all the same, once: the
// window that shows later ends nothing.
TEST(EndStartupOnX11, TellsTheLauncherOnceWithTheIdAsItsMonitorReadsIt) {
    if (testing::xServer() == nullptr) {
        GTEST_SKIP() << "needs Xvfb";
    }
    const DesktopActivation desktop = DesktopActivation::current();
    ASSERT_NE(desktop.endStartup, nullptr);
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"host;1702835123;456789;1234_TIME91302",
         "remove: ID=host;1702835123;456789;1234_TIME91302"},
        // A space would end the value, and a quote start one.
        {R"(a "launcher's" id\ 4_TIME5)", R"(remove: ID="a \"launcher's\" id\\ 4_TIME5")"},
    };
    StartupMessages messages;
    ASSERT_TRUE(messages);
    for (const auto& c : cases) {
        desktop.setStartupId(c.id.c_str());
        endStartup(desktop);
        EXPECT_EQ(messages.waitForSome(), std::vector<std::string>{c.message});
        endStartup(desktop);
        QWidget window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QGuiApplication::sync();
        EXPECT_EQ(messages.take(), std::vector<std::string>{}) << c.id;
    }
}

}  // namespace
}  // namespace brindlex
