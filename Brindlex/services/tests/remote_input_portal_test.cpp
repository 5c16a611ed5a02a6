// The phone's input end to end through the desktop portal: RemoteInput, the portal poster, and a
// portal of the test's own on a private session bus, which records what reaches it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>

#include <veskcore/store-doubles/fake_keychain.hpp>

#include <brindlex/portal-input-doubles/test_access.hpp>
#include <brindlex/portal-input/portal_input_poster.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/testing/bus_services.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Record = veskcore::InputEventRecord;

class RemoteInputThroughThePortal : public testing::PrivateBusFixture {
  protected:
    RemoteInputThroughThePortal() : PrivateBusFixture("app") {}

    void SetUp() override {
        PrivateBusFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        portal.emplace(bus_->address());
        poster = std::make_unique<PortalInputPoster>(
            client_,
            veskcore::SecureStore("org.brindlex.Brindlex.test",
                                  std::make_shared<veskcore::FakeKeychain>()),
            PortalScroll::asDocumented);
        input.emplace(settings, *poster, systemClock());
    }

    void TearDown() override {
        input.reset();
        poster.reset();
        PrivateBusFixture::TearDown();
    }

    // Sends an event as the core would, and returns what the portal received for it.
    std::vector<QString> send(const Record& event) {
        input->handle(event);
        TestAccess<RemoteInput>::queue(*input).sync([] {});
        EXPECT_TRUE(testing::waitFor([&] { return TestAccess<PortalInputPoster>::idle(*poster); }));
        portal->awaitCallsFrom(client_);
        return portal->takeCalls();
    }

    FakeUserDefaults defaults;
    Settings settings{defaults};
    std::optional<testing::RemoteDesktopPortal> portal;
    std::unique_ptr<PortalInputPoster> poster;
    std::optional<RemoteInput> input;  // after the poster, which it uses
};

TEST_F(RemoteInputThroughThePortal, SwitchedOnAsksThePortalAndPostsUntilTheDesktopEndsIt) {
    EXPECT_THAT(send({Record::Move{5, 5}}), IsEmpty());  // off

    input->setRemoteInputEnabled(true);
    ASSERT_TRUE(testing::waitFor([&] { return poster->trusted(); }));
    EXPECT_THAT(portal->takeCalls(),
                ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=-", "Start"));
    EXPECT_THAT(send({Record::Move{2.5, -1}}), ElementsAre("NotifyPointerMotion 2.5 -1"));
    EXPECT_THAT(send({Record::Move{0.25, 0}}), ElementsAre("NotifyPointerMotion 0.25 0"));
    EXPECT_THAT(send({Record::Click{true, 1}}),
                ElementsAre("NotifyPointerButton 273 1", "NotifyPointerButton 273 0"));
    EXPECT_THAT(send({Record::Scroll{0, -32}}), ElementsAre("NotifyPointerAxis 0 10"));
    EXPECT_THAT(send({Record::Text{"h\n"}}),
                ElementsAre("NotifyKeyboardKeysym 104 1", "NotifyKeyboardKeysym 104 0",
                            "NotifyKeyboardKeysym 65293 1", "NotifyKeyboardKeysym 65293 0"));

    // Trust is read at each event: the desktop's end of the session stops the next one.
    portal->closeSession();
    ASSERT_TRUE(testing::waitFor([&] { return !poster->trusted(); }));
    EXPECT_THAT(send({Record::Move{1, 1}}), IsEmpty());

    // Switched off: the session is closed, so the desktop shows no remote control.
    input->setRemoteInputEnabled(true);
    ASSERT_TRUE(testing::waitFor([&] { return poster->trusted(); }));
    portal->takeCalls();
    input->setRemoteInputEnabled(false);
    portal->awaitCallsFrom(client_);
    EXPECT_THAT(portal->takeCalls(), ElementsAre("Close"));
    EXPECT_FALSE(portal->sessionOpen());
}

TEST_F(RemoteInputThroughThePortal, ARefusedDialogLeavesEveryEventDropped) {
    portal->setStartAnswer(1);
    input->setRemoteInputEnabled(true);
    std::vector<QString> calls;
    ASSERT_TRUE(testing::waitFor([&] {
        for (auto& call : portal->takeCalls()) {
            calls.push_back(std::move(call));
        }
        return !calls.empty() && calls.back() == "Close";
    }));
    EXPECT_THAT(calls, ElementsAre("CreateSession", "SelectDevices types=3 persist=2 restore=-",
                                   "Start", "Close"));
    EXPECT_FALSE(poster->trusted());
    EXPECT_THAT(send({Record::Move{3, 3}}), IsEmpty());
    EXPECT_THAT(send({Record::Text{"x"}}), IsEmpty());
}

// A portal of the first version keeps no grant: with the switch left on, the app's start asks the
// user once, and a refusal leaves the switch on and the input untrusted.
TEST_F(RemoteInputThroughThePortal, AStartWithTheSwitchOnAsksAPortalThatKeepsNoGrant) {
    for (const unsigned answer : {0u, 1u}) {
        SCOPED_TRACE(answer);
        input.reset();
        settings.setRemoteInputEnabled(true);
        portal->setVersion(1);
        portal->setStartAnswer(answer);
        input.emplace(settings, *poster, systemClock());
        std::vector<QString> calls;
        const QString last = answer == 0 ? "Start" : "Close";
        ASSERT_TRUE(testing::waitFor([&] {
            for (auto& call : portal->takeCalls()) {
                calls.push_back(std::move(call));
            }
            return !calls.empty() && calls.back() == last;
        }));
        portal->awaitCallsFrom(client_);
        for (auto& call : portal->takeCalls()) {
            calls.push_back(std::move(call));
        }
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), 1);
        EXPECT_EQ(poster->trusted(), answer == 0);
        EXPECT_TRUE(settings.remoteInputEnabled());
        EXPECT_EQ(send({Record::Move{1, 2}}).size(), answer == 0 ? 1u : 0u);
        poster->releaseTrust();
        portal->awaitCallsFrom(client_);
        portal->takeCalls();
    }
}

TEST_F(RemoteInputThroughThePortal, APhoneThatGoesWhileHoldingAButtonLeavesNothingHeld) {
    input->setRemoteInputEnabled(true);
    ASSERT_TRUE(testing::waitFor([&] { return poster->trusted(); }));
    portal->takeCalls();
    EXPECT_THAT(send({Record::Button{false, true}}), ElementsAre("NotifyPointerButton 272 1"));
    EXPECT_THAT(send({Record::Button{true, true}}), ElementsAre("NotifyPointerButton 273 1"));
    input->endPhoneInput();
    EXPECT_THAT(send({Record::Move{1, 0}}),
                ElementsAre("NotifyPointerButton 273 0", "NotifyPointerButton 272 0",
                            "NotifyPointerMotion 1 0"));
    // The session stays: the next phone's input goes on.
    EXPECT_TRUE(portal->sessionOpen());
}

// A phone that types as fast as TLS goes into a portal that takes 5 ms a call, and is removed
// half way: what waits for the portal stays bounded, and once removed nothing more is typed than
// the one key already on its way, and nothing stays held.
TEST_F(RemoteInputThroughThePortal, AFloodIsBoundedAndStopsWhenThePhoneIsRemoved) {
    testing::ScopedEnvironment noCompositor("WAYLAND_DISPLAY", std::nullopt);
    portal->answerLateAndOutOfTurn(std::chrono::milliseconds(5));
    input->setRemoteInputEnabled(true);
    ASSERT_TRUE(testing::waitFor([&] { return poster->trusted(); }));
    portal->takeCalls();
    std::vector<QString> calls;
    portal->onCall = [&](const QString& line) { calls.push_back(line); };

    std::atomic<bool> flooding = true;
    std::thread core([&] {
        const Record text{Record::Text{std::string(256, 'k')}};
        while (flooding) {
            input->handle(text);
        }
    });
    std::size_t mostWaiting = 0;
    const auto watchFor = [&](std::chrono::milliseconds spell) {
        const auto until = std::chrono::steady_clock::now() + spell;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            mostWaiting = std::max(mostWaiting, TestAccess<PortalInputPoster>::waiting(*poster));
        }
    };
    watchFor(std::chrono::milliseconds(300));
    ASSERT_FALSE(calls.empty());
    // What the controller does when the phone is removed.
    input->refusePhoneInput(true);
    input->endPhoneInput();
    const std::size_t removedAt = calls.size();
    watchFor(std::chrono::milliseconds(300));
    flooding = false;
    core.join();
    ASSERT_TRUE(testing::waitFor([&] { return TestAccess<PortalInputPoster>::idle(*poster); }));

    EXPECT_LE(mostWaiting, PortalInputPoster::maxWaiting);
    const std::vector<QString> after(calls.begin() + static_cast<std::ptrdiff_t>(removedAt),
                                     calls.end());
    EXPECT_LE(std::count(after.begin(), after.end(), "NotifyKeyboardKeysym 107 1"), 1)
        << after.size();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NotifyKeyboardKeysym 107 1"),
              std::count(calls.begin(), calls.end(), "NotifyKeyboardKeysym 107 0"));
    portal->onCall = nullptr;
}

}  // namespace
}  // namespace brindlex
