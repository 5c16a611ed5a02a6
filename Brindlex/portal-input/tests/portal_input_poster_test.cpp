// The portal poster against a remote-desktop portal of the test's own on a private session bus,
// with the restore token in a keychain in memory.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusConnection>

#include <veskcore/memory_keychain.hpp>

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

MouseEvent mouse(MouseEventType type, double x, double y, MouseButton button = MouseButton::left,
                 std::int64_t clickState = 0) {
    return {.type = type, .location = {x, y}, .button = button, .clickState = clickState};
}

// A private bus with the portal on it, and the app's connection to it.
struct Desktop {
    static std::optional<std::string> missing() { return testing::PrivateSessionBus::missing(); }

    ~Desktop() { QDBusConnection::disconnectFromBus(client.name()); }

    // A poster of a new start of the app, over the same keychain.
    std::unique_ptr<PortalInputPoster> poster() {
        return std::make_unique<PortalInputPoster>(client, store);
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

    // What the portal recorded since the last look, once it has handled what the app sent.
    std::vector<QString> calls() {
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
        {mouse(MouseEventType::leftMouseDown, 10, -5, MouseButton::left, 2),
         {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0", "NotifyPointerButton 272 1"}},
        {mouse(MouseEventType::leftMouseDragged, 10.25, -5), {"NotifyPointerMotion 0.25 0"}},
        {mouse(MouseEventType::leftMouseUp, 10.25, -5), {"NotifyPointerButton 272 0"}},
        {mouse(MouseEventType::rightMouseDown, 10.25, 0, MouseButton::right),
         {"NotifyPointerMotion 0 5", "NotifyPointerButton 273 1"}},
        {mouse(MouseEventType::rightMouseUp, 10.25, 0, MouseButton::right),
         {"NotifyPointerButton 273 0"}},
        // Up and to the right by the phone's measure, down and to the left by the portal's.
        {ScrollEvent{.vertical = 40, .horizontal = -3}, {"NotifyPointerAxis 3 -40"}},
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
        EXPECT_EQ(desktop.calls(), c.calls);
    }
    // Wayland shows neither: the pointer is where the poster's moves took it.
    EXPECT_EQ(poster->pointerLocation(), (Point{10.25, 0}));
    EXPECT_THAT(poster->displays(), IsEmpty());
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
            client, veskcore::SecureStore("org.brindlex.Brindlex.test",
                                          std::make_shared<veskcore::MemoryKeychain>()));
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

}  // namespace
}  // namespace brindlex
