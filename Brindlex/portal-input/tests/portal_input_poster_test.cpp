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

#include <veskcore/store-doubles/fake_keychain.hpp>

#include <brindlex/desktop-doubles/input_event_printers.hpp>
#include <brindlex/desktop-doubles/posting_cases.hpp>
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

PhoneKeyPress pressed(const char* name, KeyModifiers modifiers = {}) {
    return {*PhoneKey::named(name), modifiers};
}

// The portal's record of keys and buttons as an application receives them (posting_cases.hpp):
// the portal presses the modifier keysyms it is sent, and finds each key's level itself.
std::vector<std::string> received(const std::vector<QString>& calls) {
    std::vector<std::string> lines;
    bool control = false;
    bool alt = false;
    bool shift = false;
    for (const QString& call : calls) {
        const QStringList words = call.split(' ');
        if (words.size() != 3) {
            continue;
        }
        const bool down = words[2] == "1";
        if (words[0] == "NotifyPointerButton") {
            lines.push_back(buttonLine(words[1] == "273" ? 3 : 1, down));
        } else if (words[0] == "NotifyKeyboardKeysym") {
            const auto keysym = static_cast<Keysym>(words[1].toUInt());
            if (keysym == keysymControlL) {
                control = down;
            } else if (keysym == keysymAltL || keysym == keysymMetaL) {
                alt = down;
            } else if (keysym == keysymShiftL) {
                shift = down;
            } else {
                lines.push_back(keyLine(keysym, down, control, alt, shift));
            }
        }
    }
    return lines;
}

// A private bus with the portal on it, and the app's connection to it.
struct Desktop {
    static std::optional<std::string> missing() { return testing::PrivateSessionBus::missing(); }

    ~Desktop() { QDBusConnection::disconnectFromBus(client.name()); }

    // A poster of a new start of the app, over the same keychain.
    std::unique_ptr<PortalInputPoster> poster() {
        return std::make_unique<PortalInputPoster>(client, store, PortalScroll::asDocumented);
    }

    // A poster that the portal has granted a session, the calls that took left behind.
    std::unique_ptr<PortalInputPoster> grantedPoster() {
        auto granted = poster();
        granted->requestTrust(TrustRequest::ask);
        EXPECT_TRUE(testing::waitFor([&] { return granted->trusted(); }));
        calls();
        return granted;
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
                                std::make_shared<veskcore::FakeKeychain>()};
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
        PhoneEvent event;
        std::vector<QString> calls;
    };
    const Case cases[] = {
        {PhoneMove{10, -5}, {"NotifyPointerMotion 10 -5"}},
        {PhoneMove{0.25, 0}, {"NotifyPointerMotion 0.25 0"}},
        {PhoneClick{MouseButton::left, 2},
         {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0", "NotifyPointerButton 272 1",
          "NotifyPointerButton 272 0"}},
        {PhoneButton{MouseButton::right, true}, {"NotifyPointerButton 273 1"}},
        {PhoneButton{MouseButton::right, false}, {"NotifyPointerButton 273 0"}},
        // Up and to the right by the phone's measure, down and to the left by the portal's.
        {PhoneScroll{.vertical = 64, .horizontal = -32}, {"NotifyPointerAxis 10 -20"}},
        // Return with command and shift: Control and Shift held around it.
        {pressed("return", {.cmd = true, .shift = true}),
         {"NotifyKeyboardKeysym 65507 1", "NotifyKeyboardKeysym 65505 1",
          "NotifyKeyboardKeysym 65293 1", "NotifyKeyboardKeysym 65293 0",
          "NotifyKeyboardKeysym 65505 0", "NotifyKeyboardKeysym 65507 0"}},
    };
    for (const auto& c : cases) {
        poster->post(c.event);
        EXPECT_EQ(desktop.calls(poster.get()), c.calls);
    }
}

// The cases every poster must pass, as the portal hands them to the desktop's applications.
TEST(PortalInputPoster, PostsThePhonesKeysAndButtonsAsApplicationsReceiveThem) {
    REQUIRE_BUS();
    // No compositor's keyboard map: the keysyms X names the characters by.
    testing::ScopedEnvironment noCompositor("WAYLAND_DISPLAY", std::nullopt);
    Desktop desktop;
    const auto poster = desktop.grantedPoster();
    for (const auto& c : postingCases()) {
        SCOPED_TRACE(c.name);
        for (const auto& event : c.events) {
            poster->post(event);
        }
        EXPECT_EQ(received(desktop.calls(poster.get())), c.received);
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
        poster->post(PhoneMove{1, 1});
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
    const auto poster = desktop.grantedPoster();

    FakeLogSink log;
    desktop.portal.closeSession();
    ASSERT_TRUE(awaitTrust(*poster, false));
    poster->post(PhoneMove{5, 5});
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
        PortalInputPoster poster(client,
                                 veskcore::SecureStore("org.brindlex.Brindlex.test",
                                                       std::make_shared<veskcore::FakeKeychain>()),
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
    const auto poster = desktop.grantedPoster();

    // All of it is posted before the first goes out, as when the portal is slow: the moves that
    // wait side by side become one, keys and clicks stay as they were.
    const PhoneEvent events[] = {
        PhoneMove{1, 2},
        PhoneMove{3, 4},
        PhoneText{U"W"},
        PhoneText{U"aa"},
        pressed("return", {.shift = true}),
        PhoneMove{1, 0},
        PhoneMove{0, 1},
        PhoneClick{MouseButton::left, 2},
        PhoneButton{MouseButton::right, true},
        PhoneButton{MouseButton::right, false},
        PhoneScroll{.vertical = -32},
        PhoneScroll{.vertical = -32},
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

        // Both buttons down; a typed letter and a key tapped are up already.
        poster->post(PhoneText{U"a"});
        poster->post(pressed("tab"));
        poster->post(PhoneButton{MouseButton::left, true});
        poster->post(PhoneButton{MouseButton::right, true});
        EXPECT_EQ(desktop.calls(poster.get()).size(), 6u);

        if (c.destroyed) {
            poster.reset();
        } else {
            poster->releaseTrust();
            EXPECT_FALSE(poster->trusted());
        }
        ASSERT_TRUE(desktop.awaitCall("Close"));
        EXPECT_THAT(desktop.calls(),
                    ElementsAre("NotifyPointerButton 273 0", "NotifyPointerButton 272 0", "Close"));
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
        PhoneScroll event;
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

// By the compositor's map: a character by the keysym the map names it by, and for one on the
// fourth level (AltGr with Shift), which no portal reaches by itself, the two held around it.
TEST(PortalInputPoster, TypesByTheCompositorsKeyboardMap) {
    REQUIRE_BUS();
    const auto german = keymapText("de");
    ASSERT_TRUE(german);
    Desktop desktop;
    const auto poster = desktop.grantedPoster();
    TestAccess<PortalInputPoster>::useKeymap(*poster, *KeymapKeysyms::fromText(*german));
    for (const char32_t* c : {U"\u201a", U"\u2026", U"\u20ac", U"Z"}) {
        poster->post(PhoneText{c});
    }
    EXPECT_THAT(desktop.calls(poster.get()),
                ElementsAre(
                    // ‚ on AltGr with Shift
                    "NotifyKeyboardKeysym 65505 1", "NotifyKeyboardKeysym 65027 1",
                    "NotifyKeyboardKeysym 2813 1", "NotifyKeyboardKeysym 2813 0",
                    "NotifyKeyboardKeysym 65027 0", "NotifyKeyboardKeysym 65505 0",
                    // …, which German names by its Unicode keysym; the portal presses AltGr
                    "NotifyKeyboardKeysym 16785446 1", "NotifyKeyboardKeysym 16785446 0",
                    "NotifyKeyboardKeysym 8364 1", "NotifyKeyboardKeysym 8364 0",
                    // and Shift for a capital
                    "NotifyKeyboardKeysym 90 1", "NotifyKeyboardKeysym 90 0"));
}

// A phone that has gone leaves nothing held and nothing typed: what waits is dropped, what is
// down is let go of, and what comes after goes as before.
TEST(PortalInputPoster, LetsGoOfWhatItHoldsWhenToldAndDropsWhatWaits) {
    REQUIRE_BUS();
    Desktop desktop;
    desktop.portal.answerLateAndOutOfTurn(std::chrono::milliseconds(20));
    const auto poster = desktop.grantedPoster();

    poster->post(PhoneButton{MouseButton::left, true});
    ASSERT_TRUE(desktop.awaitCall("NotifyPointerButton 272 1"));
    poster->post(PhoneText{U"x"});
    // Its press on its way to the portal, its release waiting.
    ASSERT_TRUE(
        testing::waitFor([&] { return TestAccess<PortalInputPoster>::waiting(*poster) == 1; }));
    for (int i = 0; i < 20; ++i) {
        poster->post(PhoneText{U"y"});
    }
    poster->releaseAll();
    poster->post(PhoneMove{1, 1});
    EXPECT_THAT(desktop.calls(poster.get()),
                ElementsAre("NotifyPointerButton 272 1", "NotifyKeyboardKeysym 120 1",
                            "NotifyKeyboardKeysym 120 0", "NotifyPointerButton 272 0",
                            "NotifyPointerMotion 1 1"));
    poster->releaseAll();  // nothing held: nothing to send
    EXPECT_THAT(desktop.calls(poster.get()), IsEmpty());
}

// A phone that sends faster than the portal answers finds the queue full: its events are dropped
// whole, and said so once, but a button it lets go of still goes.
TEST(PortalInputPoster, BoundsWhatWaitsButLetsAReleaseThrough) {
    REQUIRE_BUS();
    Desktop desktop;
    desktop.portal.answerLateAndOutOfTurn(std::chrono::milliseconds(5));
    const auto poster = desktop.grantedPoster();

    FakeLogSink log;
    poster->post(PhoneButton{MouseButton::left, true});
    ASSERT_TRUE(desktop.awaitCall("NotifyPointerButton 272 1"));
    for (std::size_t i = 0; i < PortalInputPoster::maxWaiting; ++i) {
        poster->post(PhoneText{U"z"});
    }
    const std::size_t full = TestAccess<PortalInputPoster>::waiting(*poster);
    EXPECT_GT(full, PortalInputPoster::maxWaiting - 2);
    EXPECT_LE(full, PortalInputPoster::maxWaiting);
    poster->post(PhoneButton{MouseButton::left, false});
    EXPECT_EQ(TestAccess<PortalInputPoster>::waiting(*poster), full + 1);
    poster->releaseAll();  // not to wait for every z
    const auto keysAndButtons = received(desktop.calls(poster.get()));
    ASSERT_FALSE(keysAndButtons.empty());
    EXPECT_EQ(keysAndButtons.back(), "button 1 up");
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "input",
                                    "remote input: the desktop portal takes events slower than "
                                    "the phone sends them; the events beyond 1024 waiting calls "
                                    "are dropped"}));
}

// Given up while the portal's dialog asks the user, the dialog goes with its request; asked again,
// the next dialog is the only one.
TEST(PortalInputPoster, ClosesThePortalsDialogWhenGivenUpWhileItAsks) {
    REQUIRE_BUS();
    Desktop desktop;
    desktop.portal.holdStart();
    auto poster = desktop.poster();
    for (int round = 0; round < 2; ++round) {
        poster->requestTrust(TrustRequest::ask);
        ASSERT_TRUE(testing::waitFor([&] { return desktop.portal.dialogsShown() == 1; }));
        poster->releaseTrust();
        ASSERT_TRUE(desktop.awaitCall("Close"));
        EXPECT_EQ(desktop.portal.dialogsShown(), 0);
        EXPECT_THAT(desktop.calls(),
                    ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=-",
                                "Start", "Request.Close", "Close"));
    }
    // And when the app goes while it asks.
    poster->requestTrust(TrustRequest::ask);
    ASSERT_TRUE(testing::waitFor([&] { return desktop.portal.dialogsShown() == 1; }));
    poster.reset();
    ASSERT_TRUE(desktop.awaitCall("Close"));
    EXPECT_EQ(desktop.portal.dialogsShown(), 0);

    // A dialog the user answers leaves no request to close.
    poster = desktop.poster();
    poster->requestTrust(TrustRequest::ask);
    ASSERT_TRUE(testing::waitFor([&] { return desktop.portal.dialogsShown() == 1; }));
    desktop.portal.answerDialogs(0);
    ASSERT_TRUE(awaitTrust(*poster));
    desktop.calls();
    poster->releaseTrust();
    ASSERT_TRUE(desktop.awaitCall("Close"));
    EXPECT_THAT(desktop.calls(), ElementsAre("Close"));
}

}  // namespace
}  // namespace brindlex
