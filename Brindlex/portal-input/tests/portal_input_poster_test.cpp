// The portal poster against a remote-desktop portal of the test's own on a private session bus,
// with the restore token in a keychain in memory.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusConnection>

#include <veskcore/store-doubles/memory_keychain.hpp>

#include <brindlex/desktop-doubles/input_event_printers.hpp>
#include <brindlex/portal-input-doubles/test_access.hpp>
#include <brindlex/portal-input/portal_input_poster.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/testing/bus_services.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <brindlex/testing/helpers.hpp>

// Lines of the portal's record as text in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

MouseEvent mouse(MouseEventType type, double dx, double dy, MouseButton button = MouseButton::left,
                 std::int64_t clickState = 0) {
    return {.type = type, .button = button, .dx = dx, .dy = dy, .clickState = clickState};
}

// A private bus with the portal on it, and the app's connection to it.
struct Desktop {
    static std::optional<std::string> missing() { return testing::PrivateSessionBus::missing(); }

    ~Desktop() { QDBusConnection::disconnectFromBus(client.name()); }

    // A poster of a new start of the app, over the same keychain.
    std::unique_ptr<PortalInputPoster> poster() {
        return std::make_unique<PortalInputPoster>(client, store, PortalScroll::asDocumented);
    }

    std::optional<std::string> storedToken() const {
        const auto bytes = store.data(PortalInputPoster::restoreTokenKey);
        if (!bytes || !*bytes) {
            return std::nullopt;
        }
        return std::string((*bytes)->begin(), (*bytes)->end());
    }

    // Serves the bus until the portal has recorded the line.
    bool awaitCall(const QString& line) {
        return testing::waitFor([&] {
            for (auto& call : portal.takeCalls()) {
                seen.push_back(std::move(call));
            }
            return std::find(seen.begin(), seen.end(), line) != seen.end();
        });
    }

    // What the portal recorded since the last look, once it has handled what the app sent, and
    // answered every event that `poster` was given.
    std::vector<QString> calls(PortalInputPoster* poster = nullptr) {
        if (poster != nullptr) {
            EXPECT_TRUE(
                testing::waitFor([&] { return TestAccess<PortalInputPoster>::idle(*poster); }));
        }
        portal.awaitCallsFrom(client);
        auto out = std::exchange(seen, {});
        for (auto& call : portal.takeCalls()) {
            out.push_back(std::move(call));
        }
        return out;
    }

    testing::PrivateSessionBus bus;
    testing::RemoteDesktopPortal portal{bus.address()};
    QDBusConnection client =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "app");
    veskcore::SecureStore store{"org.brindlex.Brindlex.test",
                                std::make_shared<veskcore::MemoryKeychain>()};
    std::vector<QString> seen;
};

#define REQUIRE_BUS()                                    \
    if (const auto missing = Desktop::missing()) {       \
        GTEST_SKIP() << *missing << " is not installed"; \
    }

// Serves the bus until the poster is trusted.
bool awaitTrust(const PortalInputPoster& poster, bool trusted = true) {
    return testing::waitFor([&] { return poster.trusted() == trusted; });
}

TEST(PortalInputPoster, AGrantedSessionCarriesEveryEvent) {
    REQUIRE_BUS();
    Desktop desktop;
    const auto poster = desktop.poster();
    EXPECT_FALSE(poster->trusted());
    poster->requestTrust(TrustRequest::ask);
    ASSERT_TRUE(awaitTrust(*poster));
    EXPECT_THAT(desktop.calls(),
                ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=-", "Start"));
    EXPECT_EQ(desktop.storedToken(), "token-1");

    struct Case {
        SyntheticEvent event;
        std::vector<QString> calls;
    };
    const Case cases[] = {
        {mouse(MouseEventType::mouseMoved, 10, -5), {"NotifyPointerMotion 10 -5"}},
        {mouse(MouseEventType::leftMouseDown, 0, 0, MouseButton::left, 2),
         {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0", "NotifyPointerButton 272 1"}},
        {mouse(MouseEventType::leftMouseDragged, 0.25, 0), {"NotifyPointerMotion 0.25 0"}},
        {mouse(MouseEventType::leftMouseUp, 0, 0), {"NotifyPointerButton 272 0"}},
        {mouse(MouseEventType::rightMouseDown, 0, 5, MouseButton::right),
         {"NotifyPointerMotion 0 5", "NotifyPointerButton 273 1"}},
        {mouse(MouseEventType::rightMouseUp, 0, 0, MouseButton::right),
         {"NotifyPointerButton 273 0"}},
        // Up and to the right by the phone's measure, down and to the left by the portal's.
        {ScrollEvent{.vertical = 64, .horizontal = -32}, {"NotifyPointerAxis 10 -20"}},
        {KeyEvent{.down = true, .text = u"a\u00C4\u20AC\U0001F600"},
         {"NotifyKeyboardKeysym 97 1", "NotifyKeyboardKeysym 97 0", "NotifyKeyboardKeysym 196 1",
          "NotifyKeyboardKeysym 196 0", "NotifyKeyboardKeysym 16785580 1",
          "NotifyKeyboardKeysym 16785580 0", "NotifyKeyboardKeysym 16905728 1",
          "NotifyKeyboardKeysym 16905728 0"}},
        {KeyEvent{.down = false, .text = u"a"}, {}},
        // Return with command and shift: Control and Shift held around it.
        {KeyEvent{.keyCode = 36, .down = true, .flags = flagCommand | flagShift},
         {"NotifyKeyboardKeysym 65507 1", "NotifyKeyboardKeysym 65505 1",
          "NotifyKeyboardKeysym 65293 1"}},
        {KeyEvent{.keyCode = 36, .down = false, .flags = flagCommand | flagShift},
         {"NotifyKeyboardKeysym 65293 0", "NotifyKeyboardKeysym 65505 0",
          "NotifyKeyboardKeysym 65507 0"}},
        {KeyEvent{.keyCode = 999, .down = true}, {}},
        {KeyEvent{.keyCode = 999, .down = false}, {}},
    };
    for (const auto& c : cases) {
        poster->post(c.event);
        EXPECT_EQ(desktop.calls(poster.get()), c.calls);
    }
}

TEST(PortalInputPoster, AStartTheUserRefusesOrThatFailsLeavesItUntrusted) {
    REQUIRE_BUS();
    for (const unsigned answer : {1u, 2u}) {
        SCOPED_TRACE(answer);
        Desktop desktop;
        desktop.portal.setStartAnswer(answer);
        FakeLogSink log;
        const auto poster = desktop.poster();
        poster->requestTrust(TrustRequest::ask);
        ASSERT_TRUE(desktop.awaitCall("Close"));
        EXPECT_THAT(desktop.calls(),
                    ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=-",
                                "Start", "Close"));
        EXPECT_FALSE(poster->trusted());
        EXPECT_EQ(desktop.storedToken(), std::nullopt);
        EXPECT_THAT(log.lines(),
                    ElementsAre(LogLine{LogLevel::error, "input",
                                        "remote input: the desktop did not grant remote input "
                                        "(answer " +
                                            std::to_string(answer) + ")"}));
        poster->post(mouse(MouseEventType::mouseMoved, 1, 1));
        EXPECT_THAT(desktop.calls(), IsEmpty());

        // Asking again shows the dialog again.
        desktop.portal.setStartAnswer(0);
        poster->requestTrust(TrustRequest::ask);
        EXPECT_TRUE(awaitTrust(*poster));
    }
}

TEST(PortalInputPoster, RestoresAnEarlierGrantWithTheKeptToken) {
    REQUIRE_BUS();
    Desktop desktop;
    {
        // Restoring asks nothing where nothing was granted.
        const auto first = desktop.poster();
        first->requestTrust(TrustRequest::restore);
        EXPECT_THAT(desktop.calls(), IsEmpty());
        first->requestTrust(TrustRequest::ask);
        ASSERT_TRUE(awaitTrust(*first));
        EXPECT_EQ(desktop.storedToken(), "token-1");

        // Switched off: the session goes, the token stays for the next time.
        first->releaseTrust();
        EXPECT_FALSE(first->trusted());
        ASSERT_TRUE(desktop.awaitCall("Close"));
        desktop.calls();
        first->requestTrust(TrustRequest::restore);
        ASSERT_TRUE(awaitTrust(*first));
        EXPECT_THAT(desktop.calls(),
                    ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=token-1",
                                "Start"));
        EXPECT_EQ(desktop.storedToken(), "token-2");
    }
    // The app's next start: the token of the last grant, once.
    ASSERT_TRUE(desktop.awaitCall("Close"));
    desktop.calls();
    const auto next = desktop.poster();
    next->requestTrust(TrustRequest::restore);
    ASSERT_TRUE(awaitTrust(*next));
    EXPECT_THAT(
        desktop.calls(),
        ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=token-2", "Start"));
    EXPECT_EQ(desktop.storedToken(), "token-3");
}

TEST(PortalInputPoster, ASessionTheDesktopEndsIsNoLongerTrusted) {
    REQUIRE_BUS();
    Desktop desktop;
    const auto poster = desktop.poster();
    poster->requestTrust(TrustRequest::ask);
    ASSERT_TRUE(awaitTrust(*poster));
    desktop.calls();

    FakeLogSink log;
    desktop.portal.closeSession();
    ASSERT_TRUE(awaitTrust(*poster, false));
    poster->post(mouse(MouseEventType::mouseMoved, 5, 5));
    EXPECT_THAT(desktop.calls(), IsEmpty());
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "input",
                                    "remote input: the desktop ended the remote-desktop session"}));
}

TEST(PortalInputPoster, ReleasedWhileTheSessionIsMadeClosesItUnstarted) {
    REQUIRE_BUS();
    Desktop desktop;
    const auto poster = desktop.poster();
    poster->requestTrust(TrustRequest::ask);
    poster->releaseTrust();
    ASSERT_TRUE(desktop.awaitCall("Close"));
    EXPECT_THAT(desktop.calls(), ElementsAre("CreateSession", "Close"));
    EXPECT_FALSE(poster->trusted());
    EXPECT_FALSE(desktop.portal.sessionOpen());
}

TEST(PortalInputPoster, WithoutAPortalStaysUntrustedAndSaysWhy) {
    REQUIRE_BUS();
    testing::PrivateSessionBus bus;
    auto client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "bare");
    FakeLogSink log;
    {
        PortalInputPoster poster(
            client,
            veskcore::SecureStore("org.brindlex.Brindlex.test",
                                  std::make_shared<veskcore::MemoryKeychain>()),
            PortalScroll::asDocumented);
        poster.requestTrust(TrustRequest::ask);
        EXPECT_TRUE(testing::waitFor([&] { return !log.lines().empty(); }));
        EXPECT_FALSE(poster.trusted());
    }
    QDBusConnection::disconnectFromBus("bare");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(
        log.lines()[0].message,
        ::testing::StartsWith("remote input: the desktop portal did not answer CreateSession: "));
}

TEST(PortalInputPoster, KeepsThePhonesOrderWithAPortalThatAnswersLateAndOutOfTurn) {
    REQUIRE_BUS();
    Desktop desktop;
    desktop.portal.answerLateAndOutOfTurn(std::chrono::milliseconds(5));
    const auto poster = desktop.poster();
    poster->requestTrust(TrustRequest::ask);
    ASSERT_TRUE(awaitTrust(*poster));
    desktop.calls();

    // All of it is posted before the first goes out, as when the portal is slow: the moves that
    // wait side by side become one, keys and clicks stay as they were.
    const SyntheticEvent events[] = {
        mouse(MouseEventType::mouseMoved, 1, 2),
        mouse(MouseEventType::mouseMoved, 3, 4),
        KeyEvent{.down = true, .text = u"W"},
        KeyEvent{.down = true, .text = u"aa"},
        KeyEvent{.keyCode = 36, .down = true, .flags = flagShift},
        KeyEvent{.keyCode = 36, .down = false, .flags = flagShift},
        mouse(MouseEventType::mouseMoved, 1, 0),
        mouse(MouseEventType::leftMouseDown, 0, 1, MouseButton::left, 2),
        mouse(MouseEventType::leftMouseUp, 0, 0),
        mouse(MouseEventType::rightMouseDown, 0, 0, MouseButton::right),
        mouse(MouseEventType::rightMouseUp, 0, 0, MouseButton::right),
        ScrollEvent{.vertical = -32},
        ScrollEvent{.vertical = -32},
    };
    for (const auto& event : events) {
        poster->post(event);
    }
    EXPECT_THAT(desktop.calls(poster.get()),
                ElementsAre("NotifyPointerMotion 4 6", "NotifyKeyboardKeysym 87 1",
                            "NotifyKeyboardKeysym 87 0", "NotifyKeyboardKeysym 97 1",
                            "NotifyKeyboardKeysym 97 0", "NotifyKeyboardKeysym 97 1",
                            "NotifyKeyboardKeysym 97 0", "NotifyKeyboardKeysym 65505 1",
                            "NotifyKeyboardKeysym 65293 1", "NotifyKeyboardKeysym 65293 0",
                            "NotifyKeyboardKeysym 65505 0", "NotifyPointerMotion 1 1",
                            "NotifyPointerButton 272 1", "NotifyPointerButton 272 0",
                            "NotifyPointerButton 272 1", "NotifyPointerButton 272 0",
                            "NotifyPointerButton 273 1", "NotifyPointerButton 273 0",
                            "NotifyPointerAxis 0 10", "NotifyPointerAxis 0 10"));
}

TEST(PortalInputPoster, ReleasesWhatItHoldsBeforeTheSessionCloses) {
    REQUIRE_BUS();
    struct Case {
        const char* name;
        bool lateAndOutOfTurn;
        bool destroyed;  // else switched off
    };
    for (const Case c : {Case{"switched off", true, false}, Case{"destroyed", false, true}}) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        if (c.lateAndOutOfTurn) {
            desktop.portal.answerLateAndOutOfTurn(std::chrono::milliseconds(5));
        }
        auto poster = desktop.poster();
        poster->requestTrust(TrustRequest::ask);
        ASSERT_TRUE(awaitTrust(*poster));
        desktop.calls();

        // Return with command and shift held, both buttons down; a typed letter and a key the
        // phone let go of are up already.
        poster->post(KeyEvent{.down = true, .text = u"a"});
        poster->post(KeyEvent{.keyCode = 48, .down = true});
        poster->post(KeyEvent{.keyCode = 48, .down = false});
        poster->post(KeyEvent{.keyCode = 36, .down = true, .flags = flagCommand | flagShift});
        poster->post(mouse(MouseEventType::leftMouseDown, 0, 0));
        poster->post(mouse(MouseEventType::rightMouseDown, 0, 0, MouseButton::right));
        EXPECT_EQ(desktop.calls(poster.get()).size(), 9u);

        if (c.destroyed) {
            poster.reset();
        } else {
            poster->releaseTrust();
            EXPECT_FALSE(poster->trusted());
        }
        ASSERT_TRUE(desktop.awaitCall("Close"));
        EXPECT_THAT(desktop.calls(),
                    ElementsAre("NotifyPointerButton 273 0", "NotifyPointerButton 272 0",
                                "NotifyKeyboardKeysym 65293 0", "NotifyKeyboardKeysym 65505 0",
                                "NotifyKeyboardKeysym 65507 0", "Close"));
        if (poster) {
            // Asked again, a new session starts with nothing held.
            poster->requestTrust(TrustRequest::ask);
            ASSERT_TRUE(awaitTrust(*poster));
            poster->releaseTrust();
            ASSERT_TRUE(desktop.awaitCall("Close"));
            EXPECT_THAT(desktop.calls(), ElementsAre("CreateSession",
                                                     "SelectDevices types=3 persist=2 "
                                                     "restore=token-1",
                                                     "Start", "Close"));
        }
    }
}

TEST(PortalInputPoster, RestoringAtStartFollowsThePortalsVersion) {
    REQUIRE_BUS();
    const std::string asked =
        "remote input: the desktop portal (remote desktop version 1) keeps no grant from one "
        "start to the next, so the desktop asks the user again";
    struct Case {
        const char* name;
        unsigned version;
        std::optional<std::string> token;  // kept from the start before
        unsigned answer;
        std::vector<QString> calls;
        bool trusted;
        std::optional<std::string> tokenAfter;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"version 1 asks once and is granted",
         1,
         std::nullopt,
         0,
         {"CreateSession", "SelectDevices types=3 persist=2 restore=-", "Start"},
         true,
         "",
         {asked, "remote input: the desktop granted a remote-desktop session"}},
        {"version 1 asks once and is refused",
         1,
         std::nullopt,
         1,
         {"CreateSession", "SelectDevices types=3 persist=2 restore=-", "Start", "Close"},
         false,
         std::nullopt,
         {asked, "remote input: the desktop did not grant remote input (answer 1)"}},
        {"version 2 takes up the kept grant",
         2,
         "token-7",
         0,
         {"CreateSession", "SelectDevices types=3 persist=2 restore=token-7", "Start"},
         true,
         "token-1",
         {"remote input: the desktop granted a remote-desktop session"}},
        {"version 2 that gave no token for its last grant asks once",
         2,
         "",
         0,
         {"CreateSession", "SelectDevices types=3 persist=2 restore=-", "Start"},
         true,
         "token-1",
         {"remote input: the desktop portal gave no token to take up its last grant with, so the "
          "desktop asks the user again",
          "remote input: the desktop granted a remote-desktop session"}},
        {"version 2 with nothing kept asks nothing",
         2,
         std::nullopt,
         0,
         {},
         false,
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        desktop.portal.setVersion(c.version);
        desktop.portal.setStartAnswer(c.answer);
        if (c.token) {
            ASSERT_TRUE(desktop.store.set(
                std::span(reinterpret_cast<const std::uint8_t*>(c.token->data()), c.token->size()),
                PortalInputPoster::restoreTokenKey));
        }
        FakeLogSink log;
        const auto poster = desktop.poster();
        poster->requestTrust(TrustRequest::restore);
        if (c.calls.empty()) {
            // The portal answers the version before the first; whatever the poster sends on that
            // answer comes before the second.
            desktop.portal.awaitCallsFrom(desktop.client);
            desktop.portal.awaitCallsFrom(desktop.client);
        } else {
            ASSERT_TRUE(desktop.awaitCall(c.calls.back()));
        }
        EXPECT_EQ(desktop.calls(), c.calls);
        EXPECT_EQ(poster->trusted(), c.trusted);
        EXPECT_EQ(desktop.storedToken(), c.tokenAfter);
        std::vector<std::string> messages;
        for (const auto& line : log.lines()) {
            messages.push_back(line.message);
        }
        EXPECT_EQ(messages, c.logged);
    }
}

TEST(PortalInputPoster, ScrollsAsFarAsTheWheelOnX11AndTheSameWayOnEveryDesktop) {
    struct Case {
        ScrollEvent event;
        PortalScroll scroll;
        std::pair<double, double> axes;
    };
    // A wheel's click on X11 for every 32 pixels; 10 on the portal's axes.
    const Case cases[] = {
        {{.vertical = 32}, PortalScroll::asDocumented, {0, -10}},
        {{.vertical = -32}, PortalScroll::asDocumented, {0, 10}},
        {{.vertical = -32}, PortalScroll::verticalInverted, {0, -10}},
        {{.vertical = 8, .horizontal = -96}, PortalScroll::asDocumented, {30, -2.5}},
        {{.vertical = 8, .horizontal = -96}, PortalScroll::verticalInverted, {30, 2.5}},
        {{.vertical = 1, .horizontal = 0}, PortalScroll::asDocumented, {0, -0.3125}},
        {{}, PortalScroll::verticalInverted, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.event));
        EXPECT_EQ(portalAxes(c.event, c.scroll), c.axes);
    }

    const std::pair<const char*, PortalScroll> desktops[] = {
        {"GNOME", PortalScroll::asDocumented},   {"ubuntu:GNOME", PortalScroll::asDocumented},
        {"KDE", PortalScroll::verticalInverted}, {"X-Generic:KDE", PortalScroll::verticalInverted},
        {"XFCE", PortalScroll::asDocumented},    {"", PortalScroll::asDocumented},
    };
    for (const auto& [desktop, scroll] : desktops) {
        EXPECT_EQ(portalScrollOf(desktop), scroll) << desktop;
    }
}

}  // namespace
}  // namespace brindlex
