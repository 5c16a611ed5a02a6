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

}  // namespace
}  // namespace brindlex
