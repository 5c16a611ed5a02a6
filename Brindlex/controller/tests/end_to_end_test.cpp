// The controller over the real core and the desktop's real Secret Service: it starts the agent,
// a phone pairs with the pairing code's token over 127.0.0.1, the paired list reaches the keyring,
// and removing the phone ends its connection. scripts/test runs this inside a private D-Bus
// session with an unlocked gnome-keyring-daemon and sets VESK_REQUIRE_KEYRING=1, which turns a
// missing Secret Service into a failure; elsewhere it skips. The last test needs no keyring.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/phone_listener.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/store-doubles/fake_keychain.hpp>
#include <veskcore/vesk_client.hpp>

#include <brindlex/controller-doubles/fake_extras_service.hpp>
#include <brindlex/controller-doubles/fake_media_service.hpp>
#include <brindlex/controller-doubles/fake_remote_input_control.hpp>
#include <brindlex/controller-doubles/fake_switch_tiles.hpp>
#include <brindlex/controller-doubles/spy_agent_core.hpp>
#include <brindlex/controller-doubles/test_access.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using veskcore::PairedDeviceRecord;

// Only the exact value 1 counts; unset or anything else means that a missing keyring skips the
// test.
bool keyringRequired() {
    const char* value = std::getenv("VESK_REQUIRE_KEYRING");
    return value != nullptr && std::string_view(value) == "1";
}

// Waits as the shared helper does, but up to 20 s: a real core and its phone are on the other end.
bool waitFor(const std::function<bool()>& condition) {
    // The main queue has to be served while waiting, because the controller is given that queue as
    // its own; merely sleeping would leave its work undone.
    return testing::serveMainQueueUntil(condition, 20s);
}

// The phone's side: only whether, and why, its connection ended.
class Phone final : public testing::PhoneListener {
  public:
    // Returns a copy made under the lock, so the test can poll it while the connection's callback
    // may be storing the reason.
    std::optional<std::string> disconnectReason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

    void disconnected(std::string reason, bool) override {
        std::lock_guard lock(mutex_);
        reason_ = std::move(reason);
    }

  private:
    mutable std::mutex mutex_;
    // Empty until the connection ends, so an end with an empty reason can still be told from no
    // end at all.
    std::optional<std::string> reason_;
};

class ControllerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // A read is enough as a probe, and the key need not exist. Only the error notAvailable
        // means that no service answers; after any other error the test still runs and meets the
        // problem itself.
        const auto reachable = store_.data("reachability");
        if (reachable || reachable.error().status() != veskcore::KeychainCode::notAvailable) {
            return;
        }
        if (keyringRequired()) {
            // A fatal failure in SetUp keeps the test body from running, as a skip does.
            FAIL() << "no Secret Service answers on the session bus";
        }
        GTEST_SKIP() << "no Secret Service answers on the session bus: run inside a D-Bus "
                        "session with an unlocked keyring (scripts/test does)";
    }

    // GoogleTest runs this even after a skip or a failure in SetUp, so the entries may be missing
    // or the service absent; the results are ignored for that reason.
    void TearDown() override {
        for (const char* key : {"identity", "instance", "paired"}) {
            (void)store_.remove(key);
        }
    }

    // A failed read or a missing entry gives the made-up device "none", which no expected list
    // contains. An empty result therefore proves that an empty list was really stored, as the
    // check after the removal needs.
    std::vector<PairedDeviceRecord> storedPaired() const {
        const auto stored = store_.value<std::vector<PairedDeviceRecord>>("paired");
        return stored && *stored ? **stored : std::vector<PairedDeviceRecord>{{"none", "none"}};
    }

    testing::TemporaryFolder home_;
    // Members are built in the order of declaration, and this one reads the path of home_, so it
    // has to come after it. The real core then finds its home in the temporary folder.
    testing::ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
    // Tests running side by side share the keyring: each keeps to a service of its own.
    veskcore::SecureStore store_{std::string(bundleIdentifier) + ".test-" +
                                 std::to_string(::getpid())};
    // Declared before settings_, which is built on it.
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
};

TEST_F(ControllerEndToEnd, PairsARealPhoneIntoTheKeyringAndCutsItOffWhenRemoved) {
    // Created before the core and the controller, so that it also collects what they log while
    // starting; the token check at the end relies on that.
    const FakeLogSink log;
    // Passes on to the real core and remembers the agent it made, which the test needs at the end
    // to stop it.
    const auto core = std::make_shared<SpyAgentCore>(bindingsCore());
    CallLog services;
    FakeRemoteInputControl remoteInput(services);
    FakeSwitchTiles switchTiles(services);
    AgentController controller({
        .core = core,
        .store = store_,
        .settings = settings_,
        .main = mainQueue(),
        .loginItem = std::make_unique<FakeLoginItem>(),
        .media = std::make_shared<FakeMediaService>(),
        .extras = std::make_shared<FakeExtrasService>(),
        .remoteInput = remoteInput,
        .switchTiles = switchTiles,
        .advertise = [](std::string_view, std::string_view,
                        std::uint16_t) -> std::unique_ptr<Advertisement> { return nullptr; },
        .bundle = {home_.path() / "Applications" / "Brindlex.app", "1.0"},
        .hostName = "studio",
    });
    controller.start();
    // This points into the controller's status value, so its port may be used only while the
    // status stays as it is.
    const auto* running = std::get_if<AgentController::Running>(&controller.status().value());
    ASSERT_NE(running, nullptr) << std::get<AgentController::Failed>(*controller.status()).message;
    // The port the agent runs on is written to the defaults under this key.
    EXPECT_EQ(defaults_.object("agentPort"), nlohmann::json(running->port));
    EXPECT_EQ(*controller.claudeHooks().state(), veskcore::ClaudeHooksState::notInstalled);

    controller.pairing().startPairing();
    ASSERT_TRUE(controller.pairing().code()->has_value());
    // Everything the phone needs is taken from the code's text, as a real phone would read it;
    // only the address is fixed, to the loopback one.
    const veskcore::PairingQr qr = veskcore::parsePairingQr((*controller.pairing().code())->qrText);
    EXPECT_EQ(qr.instance, TestAccess<AgentController>::instance(controller));
    EXPECT_EQ(qr.port, running->port);

    const veskcore::VeskClient client(veskcore::generateIdentity(), "Ada's phone", "2.0");
    const std::string phone = client.spki();
    const auto listener = std::make_shared<Phone>();
    const auto connection = client.connect(qr.spki, {"127.0.0.1"}, qr.port, qr.token, listener);

    // Waits for both the paired list and the connection, because the checks below need the pairing
    // to be complete, and either one alone could show up first.
    ASSERT_TRUE(waitFor([&] {
        return !controller.pairing().pairedDevices()->empty() &&
               controller.pairing().connected()->contains(phone);
    }));
    const std::vector<PairedDeviceRecord> paired{{phone, "Ada's phone"}};
    EXPECT_EQ(*controller.pairing().pairedDevices(), paired);
    EXPECT_EQ(*controller.pairing().lastPairedName(), "Ada's phone");
    // The code is gone once a phone has used it.
    EXPECT_EQ(*controller.pairing().code(), std::nullopt);
    EXPECT_EQ(storedPaired(), paired);

    controller.pairing().removeDevice(phone);
    // The keyring is checked without waiting, so removeDevice must have stored the shorter list by
    // the time it returns. The end of the connection may take longer and is waited for on both
    // sides.
    EXPECT_EQ(storedPaired(), std::vector<PairedDeviceRecord>{});
    ASSERT_TRUE(waitFor([&] { return controller.pairing().connected()->empty(); }));
    ASSERT_TRUE(waitFor([&] { return listener->disconnectReason().has_value(); }));
    EXPECT_EQ(listener->disconnectReason(), "this iPhone is not paired with the Mac");

    // The token is what lets a phone pair, so it must not show up in any log line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find(qr.token), std::string::npos) << line.message;
    }
    // The spy's reference is weak, so the agent has to be stopped here, while the controller still
    // keeps it alive.
    core->lastAgent.lock()->stop();
}

// Without a home folder the core cannot start; the app shows why and starts nothing else.
TEST(ControllerWithoutHome, ShowsTheCoreRefusalAndStartsNothing) {
    // Passing no value removes HOME for this test, which is what the core then complains about.
    const testing::ScopedEnvironment home("HOME", std::nullopt);
    FakeUserDefaults defaults;
    Settings settings(defaults);
    const auto extras = std::make_shared<FakeExtrasService>();
    // The fakes for remote input and the tiles write to the log of the extras service, so the one
    // empty log at the end covers all three.
    FakeRemoteInputControl remoteInput(extras->log);
    FakeSwitchTiles switchTiles(extras->log);
    bool advertised = false;
    const auto core = std::make_shared<SpyAgentCore>(bindingsCore());
    AgentController controller({
        .core = core,
        .store = {std::string(bundleIdentifier), std::make_shared<veskcore::FakeKeychain>()},
        .settings = settings,
        .main = mainQueue(),
        .loginItem = std::make_unique<FakeLoginItem>(),
        .media = std::make_shared<FakeMediaService>(),
        .extras = extras,
        .remoteInput = remoteInput,
        .switchTiles = switchTiles,
        .advertise = [&](std::string_view, std::string_view,
                         std::uint16_t) -> std::unique_ptr<Advertisement> {
            // Set by any attempt to advertise, even though the call hands back nothing.
            advertised = true;
            return nullptr;
        },
        .bundle = {"/opt/Brindlex.app", "1.0"},
        .hostName = "studio",
    });
    controller.start();
    EXPECT_EQ(
        *controller.status(),
        AgentController::Status(AgentController::Failed{R"(Invalid(message: "HOME is not set"))"}));
    // The spy has no agent to point to, since the core refused to make one.
    EXPECT_EQ(core->lastAgent.lock(), nullptr);
    EXPECT_FALSE(advertised);
    EXPECT_TRUE(extras->log.lines().empty());
}

}  // namespace
}  // namespace brindlex
