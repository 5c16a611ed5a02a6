// How a window asked for from elsewhere comes forward: the activation token reaches the platform
// plugin in the way that plugin reads it, and stays nowhere else. Qt's own X11 and Wayland plugins
// do not run here (offscreen takes no token): the tests stand in for what they read.
#include <optional>
#include <string>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <brindlex/testing/helpers.hpp>
#include <brindlex/ui/window_activation.hpp>

namespace brindlex {
namespace {

constexpr char waylandTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// What the stand-in of xcb's "setstartupid" was handed, and whether the window was on screen by
// then: the plugin puts the id only on a window it maps afterwards.
const QWidget* presenting = nullptr;
std::string startupId;
bool shownBeforeStartupId = false;

void recordStartupId(const char* id) {
    startupId = id;
    shownBeforeStartupId = presenting->isVisible();
}

// What the stand-in of xcb's "setapptime" was handed.
std::optional<quint32> appTime;

void recordAppTime(QScreen*, quint32 time) {
    appTime = time;
}

TEST(PresentWindow, HandsTheTokenToThePlatformInTheWayItReadsIt) {
    struct Case {
        const char* platform;
        void (*setStartupId)(const char*);
        std::string token;
        std::string startupId;
        std::optional<quint32> appTime;
        std::optional<std::string> tokenWhileActivating;  // in the environment
    };
    const Case cases[] = {
        {"wayland", nullptr, "gnome-shell/Brindlex/2345-1-host_TIME91302", "", std::nullopt,
         "gnome-shell/Brindlex/2345-1-host_TIME91302"},
        {"wayland", nullptr, "", "", std::nullopt, std::nullopt},
        {"xcb", recordStartupId, "host;1702835123;456789;1234_TIME91302",
         "host;1702835123;456789;1234_TIME91302", 91302, std::nullopt},
        {"xcb", recordStartupId, "host;1702835123;456789;1234", "host;1702835123;456789;1234",
         std::nullopt, std::nullopt},
        {"xcb", recordStartupId, "host-0_TIME12x", "host-0_TIME12x", std::nullopt, std::nullopt},
        // Mutter's token, which a launcher hands on: on XWayland it tells of no time, and so goes
        // nowhere; Wayland takes it.
        {"xcb", recordStartupId, "0f3a9c1e5b7d_TIME0", "", std::nullopt, std::nullopt},
        {"wayland", nullptr, "0f3a9c1e5b7d_TIME0", "", std::nullopt, "0f3a9c1e5b7d_TIME0"},
        {"xcb", recordStartupId, "", "", std::nullopt, std::nullopt},
        {"offscreen", nullptr, "a-token", "", std::nullopt, std::nullopt},
    };
    const testing::ScopedEnvironment unset(waylandTokenVariable, std::nullopt);
    for (const auto& c : cases) {
        const std::string what = std::string(c.platform) + ", token \"" + c.token + "\"";
        QWidget window;
        presenting = &window;
        startupId.clear();
        appTime.reset();
        bool activated = false;
        std::optional<std::string> tokenWhileActivating;
        const DesktopActivation desktop{
            .platform = c.platform,
            .setStartupId = c.setStartupId,
            .setAppTime = c.setStartupId != nullptr ? recordAppTime : nullptr,
            .activate =
                [&](QWidget& asked) {
                    activated = &asked == &window && window.isVisible();
                    if (qEnvironmentVariableIsSet(waylandTokenVariable)) {
                        tokenWhileActivating = qgetenv(waylandTokenVariable).toStdString();
                    }
                },
            .endStartup = nullptr,
        };
        presentWindow(window, c.token, desktop);
        EXPECT_TRUE(activated) << what;
        EXPECT_EQ(startupId, c.startupId) << what;
        EXPECT_EQ(appTime, c.appTime) << what;
        if (!c.startupId.empty()) {
            EXPECT_FALSE(shownBeforeStartupId) << what;
        }
        EXPECT_EQ(tokenWhileActivating, c.tokenWhileActivating) << what;
        // The programs the app starts would inherit it.
        EXPECT_FALSE(qEnvironmentVariableIsSet(waylandTokenVariable)) << what;
    }
}

// Where no window could spend the start's token, no window shown later asks for the focus with
// it, and no program that the app starts inherits it.
TEST(EndStartup, DropsTheStartsTokenFromTheEnvironment) {
    const testing::ScopedEnvironment wayland(waylandTokenVariable, "kwin-12");
    const testing::ScopedEnvironment x11("DESKTOP_STARTUP_ID", "kwin-12");
    bool ended = false;
    endStartup({.platform = "wayland",
                .setStartupId = nullptr,
                .setAppTime = nullptr,
                .activate = [](QWidget&) {},
                .endStartup = [&] { ended = true; }});
    EXPECT_TRUE(ended);
    EXPECT_FALSE(qEnvironmentVariableIsSet(waylandTokenVariable));
    EXPECT_FALSE(qEnvironmentVariableIsSet("DESKTOP_STARTUP_ID"));
}

TEST(PresentWindow, OnTheRunningPlatformTheWindowComesForwardWithTheFocus) {
    const DesktopActivation desktop = DesktopActivation::current();
    EXPECT_EQ(desktop.platform, QGuiApplication::platformName());
    // Offscreen's plugin has neither.
    EXPECT_EQ(desktop.setStartupId, nullptr);
    EXPECT_EQ(desktop.setAppTime, nullptr);

    QWidget other;
    ASSERT_TRUE(testing::showActive(other));
    QWidget window;
    presentWindow(window, "a-token", desktop);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

}  // namespace
}  // namespace brindlex
