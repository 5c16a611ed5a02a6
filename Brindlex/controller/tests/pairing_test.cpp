// Pairing, the paired and connected phones, and the listener bridge from the core's threads: the
// part on its own, then within the controller.
#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>
#include <brindlex/controller-doubles/fake_vesk_agent.hpp>
#include <brindlex/controller-doubles/test_access.hpp>

namespace brindlex {
namespace {

using Access = TestAccess<AgentController>;

using json = nlohmann::ordered_json;  // members in the order the store writes them
using Devices = std::vector<veskcore::PairedDeviceRecord>;
using Strings = std::vector<std::string>;
using Status = AgentController::Status;

const std::string phoneA(64, 'b');
const std::string phoneB(64, 'c');

// Builds the text expected in the store: compact, spki before name, in the order of the list. The
// member order holds because json is the ordered kind here; the default kind would sort name
// first. No devices give "[]".
std::string pairedJson(const Devices& devices) {
    json array = json::array();
    for (const auto& device : devices) {
        array.push_back({{"spki", device.spki}, {"name", device.name}});
    }
    return array.dump();
}

// A pairing on its own: its store over a keychain in memory, given as a copy that goes once the
// pairing is made, a fake agent attached when a test asks, and the failures it shows written down.
class PairingTest : public ::testing::Test {
  protected:
    static constexpr const char* instance = "brindlex-0a1b2c3d";

    // Each call makes a new store over the same keychain, so what the pairing writes through its
    // own copy can be read back here.
    veskcore::SecureStore store() const {
        return veskcore::SecureStore(std::string(bundleIdentifier), keychain_);
    }

    // A read that fails and an item that is not there both give nullopt, so a test that expects
    // nothing cannot tell the two apart.
    std::optional<std::string> item(std::string_view key) const {
        const auto bytes = store().data(key);
        if (!bytes || !*bytes) {
            return std::nullopt;
        }
        return std::string((*bytes)->begin(), (*bytes)->end());
    }

    // Must stay declared above pairing_: members are made in order of declaration, and the
    // initializer of pairing_ calls store(), which uses this pointer. For the same reason
    // failures_ stands before pairing_ and outlives it.
    std::shared_ptr<veskcore::FakeKeychain> keychain_ = std::make_shared<veskcore::FakeKeychain>();
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
    std::shared_ptr<FakeVeskAgent> agent_ =
        std::make_shared<FakeVeskAgent>(log_, std::make_shared<AgentScript>());
    Strings failures_;
    Pairing pairing_{store(),
                     [this](std::string message) { failures_.push_back(std::move(message)); }};
};

TEST_F(PairingTest, CodesNeedAnAttachedAgentAndCarryItsInstance) {
    // Without an agent there is no window to open, so no code is shown and, as the log checked
    // further down proves, no call is made.
    pairing_.startPairing();
    EXPECT_EQ(*pairing_.code(), std::nullopt);

    pairing_.attach(agent_, instance);
    pairing_.startPairing();
    ASSERT_TRUE(pairing_.code()->has_value());
    EXPECT_EQ(log_->lines(), Strings{"openPairing " + std::string(instance)});

    // Once detached it lets go of the agent: a code on show goes without the core's window, and
    // nothing more reaches the agent.
    pairing_.detach();
    // The one hold left is the fixture's own, so the pairing has dropped its pointer and does not
    // merely ignore it.
    EXPECT_EQ(agent_.use_count(), 1);
    pairing_.withdrawPairing();
    EXPECT_EQ(*pairing_.code(), std::nullopt);
    pairing_.startPairing();
    pairing_.removeDevice(phoneA);
    EXPECT_EQ(*pairing_.code(), std::nullopt);
    // The log still holds the single line from before detaching: neither closePairing nor a second
    // openPairing nor a revoke was sent.
    EXPECT_EQ(log_->lines(), Strings{"openPairing " + std::string(instance)});
}

TEST_F(PairingTest, KeepsThePairedPhonesInItsOwnStoreAndShowsItsFailures) {
    ASSERT_TRUE(
        store().set(std::vector<veskcore::PairedDeviceRecord>{{phoneA, "Ada's phone"}}, "paired"));
    // The list is written to the store after the pairing was made, so it is seen only through this
    // load.
    ASSERT_TRUE(pairing_.load());
    EXPECT_EQ(*pairing_.pairedDevices(), (Devices{{phoneA, "Ada's phone"}}));

    pairing_.handlePaired(phoneB, "Bea's phone");
    EXPECT_EQ(item("paired"), pairedJson({{phoneA, "Ada's phone"}, {phoneB, "Bea's phone"}}));
    EXPECT_TRUE(failures_.empty());

    // Makes the write of the shortened list fail. The removal still counts in memory, so the store
    // goes on holding both phones while the pairing holds only the second.
    keychain_->failWith(veskcore::FakeKeychain::Operation::update,
                        veskcore::KeychainCode::interactionNotAllowed);
    pairing_.removeDevice(phoneA);
    EXPECT_EQ(failures_, Strings{veskcore::SecureStore::StoreError::keychain(
                                     veskcore::KeychainCode::interactionNotAllowed)
                                     .message()});
    keychain_->failWith(veskcore::FakeKeychain::Operation::copy,
                        veskcore::KeychainCode::interactionNotAllowed);
    EXPECT_FALSE(pairing_.load());
    // The second phone alone proves two things: the failed write did not undo the removal, and the
    // failed load neither emptied the list nor brought the stored pair back.
    EXPECT_EQ(*pairing_.pairedDevices(), (Devices{{phoneB, "Bea's phone"}}));
}

TEST_F(PairingTest, ConnectionReportsAlwaysNotify) {
    const Notifications notified(pairing_.connected());
    pairing_.handleConnected(phoneA);
    // The set does not change here, nor at the report about phoneB, which was never connected.
    // Both must notify all the same, hence three notifications for a set that changed once.
    pairing_.handleConnected(phoneA);
    pairing_.handleDisconnected(phoneB);
    EXPECT_EQ(notified.count(), 3);
    EXPECT_EQ(*pairing_.connected(), std::set<std::string>{phoneA});
    // Two connections: the phone is connected until both have ended.
    pairing_.handleDisconnected(phoneA);
    EXPECT_EQ(*pairing_.connected(), std::set<std::string>{phoneA});
    pairing_.handleDisconnected(phoneA);
    EXPECT_TRUE(pairing_.connected()->empty());
}

TEST_F(ControllerTest, APairingCodeLastsAsLongAsTheCoreWindowAndANewOneReplacesIt) {
    const auto controller = make();
    // The expiry is worked out somewhere between these two clock readings, so it must lie between
    // before + 120 s and after + 120 s. The 120 is the script's default pairingTtl.
    const auto before = std::chrono::system_clock::now();
    controller->pairing().startPairing();
    const auto after = std::chrono::system_clock::now();

    ASSERT_TRUE(controller->pairing().code()->has_value());
    const auto first = **controller->pairing().code();
    EXPECT_EQ(agentCalls().back(), "openPairing " + Access::instance(*controller));
    EXPECT_GE(first.expiresAt, before + std::chrono::seconds(120));
    EXPECT_LE(first.expiresAt, after + std::chrono::seconds(120));

    controller->pairing().startPairing();
    // The fake agent numbers its tokens, so the second code holds t2 where the first held t1.
    EXPECT_NE(controller->pairing().code()->value().qrText, first.qrText);
}

TEST_F(ControllerTest, APairingWindowClosedAndThenAPhonePairedInThatOrder) {
    putItem("paired", pairedJson({{phoneB, "Bea's phone"}}));
    const auto controller = make();
    controller->pairing().startPairing();

    // The closing comes before the pairing, so the code is already gone when the phone's name
    // arrives. The name must still be recorded, and the new phone is added behind the stored one.
    fromCoreThread([&] {
        listener().pairingClosed();
        listener().devicePaired({phoneA, "Ada's phone"});
        listener().deviceConnected(phoneA);
    });
    const Devices expected{{phoneB, "Bea's phone"}, {phoneA, "Ada's phone"}};
    EXPECT_EQ(*controller->pairing().code(), std::nullopt);
    EXPECT_EQ(*controller->pairing().lastPairedName(), "Ada's phone");
    EXPECT_EQ(*controller->pairing().pairedDevices(), expected);
    EXPECT_EQ(item("paired"), pairedJson(expected));
    EXPECT_EQ(*controller->pairing().connected(), std::set<std::string>{phoneA});
    EXPECT_EQ(controller->pairing().deviceName(phoneA), "Ada's phone");
    // A pin that is not in the list gets this general name instead of an empty one.
    EXPECT_EQ(controller->pairing().deviceName(std::string(64, 'd')), "iPhone");

    // The next code starts without a name; a wrong token only closes it.
    controller->pairing().startPairing();
    EXPECT_EQ(*controller->pairing().lastPairedName(), std::nullopt);
    fromCoreThread([&] { listener().pairingClosed(); });
    EXPECT_EQ(*controller->pairing().code(), std::nullopt);
    EXPECT_EQ(*controller->pairing().lastPairedName(), std::nullopt);
    EXPECT_EQ(*controller->pairing().pairedDevices(), expected);
}

TEST_F(ControllerTest, WithdrawingACodeClosesTheCoreWindowOnlyWhileACodeIsShown) {
    const auto controller = make();
    // Of the three withdrawals only the middle one finds a code on show. The first and last must
    // not reach the agent, which is why closePairing is counted once.
    controller->pairing().withdrawPairing();
    controller->pairing().startPairing();
    controller->pairing().withdrawPairing();
    EXPECT_EQ(*controller->pairing().code(), std::nullopt);
    controller->pairing().withdrawPairing();
    const auto calls = agentCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "closePairing"), 1);
    EXPECT_EQ(calls.back(), "closePairing");
}

TEST_F(ControllerTest, APhonePairingAgainUnderANewNameMovesToTheEnd) {
    putItem("paired", pairedJson({{phoneA, "Old name"}, {phoneB, "Bea's phone"}}));
    const auto controller = make();
    controller->pairing().handlePaired(phoneA, "New name");
    const Devices expected{{phoneB, "Bea's phone"}, {phoneA, "New name"}};
    EXPECT_EQ(*controller->pairing().pairedDevices(), expected);
    EXPECT_EQ(item("paired"), pairedJson(expected));
}

// A stored list may name a phone twice. Looking up a name takes the first entry, while pairing or
// removing must clear both: were one left behind, a removed phone would still be listed as paired.
TEST_F(ControllerTest, APinStoredTwiceIsReplacedOrRemovedWhole) {
    putItem("paired", pairedJson({{phoneA, "First"}, {phoneB, "Bea's phone"}, {phoneA, "Second"}}));
    const auto controller = make();
    EXPECT_EQ(controller->pairing().deviceName(phoneA), "First");
    controller->pairing().handlePaired(phoneA, "Ada's phone");
    EXPECT_EQ(*controller->pairing().pairedDevices(),
              (Devices{{phoneB, "Bea's phone"}, {phoneA, "Ada's phone"}}));

    putItem("paired", pairedJson({{phoneA, "First"}, {phoneA, "Second"}}));
    // A second controller over the same keychain reads the list just put there; the first one
    // keeps what it read when it was made.
    const auto again = make();
    again->pairing().removeDevice(phoneA);
    EXPECT_EQ(item("paired"), "[]");
}

TEST_F(ControllerTest, RemovingPhonesRevokesThemAndStoresTheListDownToAnEmptyOne) {
    putItem("paired", pairedJson({{phoneA, "Ada's phone"}}));
    const auto controller = make();
    controller->pairing().handleConnected(phoneA);

    // The agent is told to revoke even a phone that is not in the list, as the two revoke lines
    // checked below show.
    controller->pairing().removeDevice(phoneB);  // not paired: the list is written again as it was
    EXPECT_EQ(item("paired"), pairedJson({{phoneA, "Ada's phone"}}));
    controller->pairing().removeDevice(phoneA);
    EXPECT_EQ(*controller->pairing().pairedDevices(), Devices{});
    // The last removal writes an empty array and does not delete the item, so item() gives "[]"
    // and not nullopt.
    EXPECT_EQ(item("paired"), "[]");
    const auto calls = agentCalls();
    EXPECT_EQ(Strings(calls.end() - 2, calls.end()),
              (Strings{"revoke " + phoneB, "revoke " + phoneA}));
    // The core reports the end of the connection; until then the phone counts as connected.
    EXPECT_EQ(*controller->pairing().connected(), std::set<std::string>{phoneA});
}

TEST_F(ControllerTest, APhoneBackOnANewConnectionBeforeItsOldOneEndedStaysConnected) {
    const auto controller = make();
    extras_->log.clear();
    // The old connection's end is found only when a write to it fails, after the new one began.
    controller->pairing().handleConnected(phoneA);
    // Connections are counted for each phone: two reports make 2, the end below brings it to 1,
    // and the phone stays in the set. With a plain set, that late end would show a phone as gone
    // while it is in use.
    controller->pairing().handleConnected(phoneA);
    controller->pairing().handleDisconnected(phoneA);
    EXPECT_EQ(*controller->pairing().connected(), std::set<std::string>{phoneA});
    // The old connection's input ends with it all the same.
    EXPECT_EQ(extras_->log.lines(), (Strings{"setPhonesConnected 1", "setPhonesConnected 1",
                                             "setPhonesConnected 1", "endPhoneInput"}));
    controller->pairing().handleDisconnected(phoneA);
    // The count must stop at zero. Were it to fall to -1, the connection reported next would bring
    // it only to 0 and the phone would seem absent.
    controller->pairing().handleDisconnected(phoneA);  // a report too many counts for nothing
    EXPECT_TRUE(controller->pairing().connected()->empty());
    controller->pairing().handleConnected(phoneA);
    EXPECT_EQ(*controller->pairing().connected(), std::set<std::string>{phoneA});
    EXPECT_EQ(extras_->log.lines().back(), "setPhonesConnected 1");
}

TEST_F(ControllerTest, TheTimedTilesRunWhileAnyPhoneIsConnected) {
    const auto controller = make();
    extras_->log.clear();
    controller->pairing().handleConnected(phoneA);
    controller->pairing().handleConnected(phoneB);
    controller->pairing().handleDisconnected(phoneA);
    EXPECT_EQ(extras_->log.lines(), (Strings{"setPhonesConnected 1", "setPhonesConnected 1",
                                             "setPhonesConnected 1", "endPhoneInput"}));
    controller->pairing().handleDisconnected(phoneB);
    // The line before the last is read because a disconnect writes endPhoneInput after the flag,
    // as in the list above. The flag turns to 0 only now, with the last phone gone; it was still 1
    // when phoneA left.
    EXPECT_EQ(extras_->log.lines().end()[-2], "setPhonesConnected 0");
}

// The core's input names no phone: any connection's end ends every phone's input, and a removed
// phone's input is refused from the removal until the core reports its connection cut.
TEST_F(ControllerTest, APhonesInputEndsWithItsConnectionAndAtOnceWhenItIsRemoved) {
    const auto controller = make();
    Pairing& pairing = controller->pairing();
    pairing.handlePaired(phoneA, "Ada's phone");
    pairing.handlePaired(phoneB, "Bo's phone");
    pairing.handleConnected(phoneA);
    // Returns the calls about input since it was last used and clears the log, so each check below
    // sees only what its own step caused. The connected flag is left out, since other tests cover
    // it.
    const auto inputCalls = [&] {
        Strings calls;
        for (const auto& line : extras_->log.lines()) {
            if (!line.starts_with("setPhonesConnected")) {
                calls.push_back(line);
            }
        }
        extras_->log.clear();
        return calls;
    };
    // Throws away the calls made while the phones were set up.
    inputCalls();

    pairing.removeDevice(phoneB);  // not connected: nothing of its input to end
    EXPECT_EQ(inputCalls(), Strings{});
    pairing.removeDevice(phoneA);
    // The refusal comes before the end, so no new input can slip in between the two. The phone
    // then stays in leaving() until its connection is reported ended.
    EXPECT_EQ(inputCalls(), (Strings{"refusePhoneInput 1", "endPhoneInput"}));
    EXPECT_EQ(*pairing.leaving(), std::set<std::string>{phoneA});
    pairing.handleDisconnected(phoneA);
    // Lifting the refusal brings an endPhoneInput of its own, besides the one that each disconnect
    // causes. The case with two connections shows it: the first end gives one such line, the last
    // gives two after "refusePhoneInput 0".
    EXPECT_EQ(inputCalls(), (Strings{"refusePhoneInput 0", "endPhoneInput", "endPhoneInput"}));
    EXPECT_TRUE(pairing.leaving()->empty());

    // Removed with two connections: refused until the last has ended.
    pairing.handlePaired(phoneA, "Ada's phone");
    pairing.handleConnected(phoneA);
    pairing.handleConnected(phoneA);
    pairing.removeDevice(phoneA);
    inputCalls();
    pairing.handleDisconnected(phoneA);
    EXPECT_EQ(inputCalls(), Strings{"endPhoneInput"});
    EXPECT_EQ(*pairing.leaving(), std::set<std::string>{phoneA});
    pairing.handleDisconnected(phoneA);
    EXPECT_EQ(inputCalls(), (Strings{"refusePhoneInput 0", "endPhoneInput", "endPhoneInput"}));
}

TEST_F(ControllerTest, FailuresToOpenACodeOrToStoreTheListShowInTheStatus) {
    const auto controller = make();
    controller->pairing().startPairing();
    // A copy of the code on show, to prove that a failed attempt at a new one leaves the old one
    // standing.
    const auto shown = *controller->pairing().code();

    core_->script->openPairingError = veskcore::VeskError::invalid("agent is not running");
    controller->pairing().startPairing();
    EXPECT_EQ(controller->status().value(),
              Status(AgentController::Failed{R"(Invalid(message: "agent is not running"))"}));
    EXPECT_EQ(*controller->pairing().code(), shown);

    keychain_->failWith(veskcore::FakeKeychain::Operation::update,
                        veskcore::KeychainCode::interactionNotAllowed);
    controller->pairing().handlePaired(phoneA, "Ada's phone");
    EXPECT_EQ(controller->status().value(),
              Status(AgentController::Failed{veskcore::SecureStore::StoreError::keychain(
                                                 veskcore::KeychainCode::interactionNotAllowed)
                                                 .message()}));
    // The menu and the core agree for the rest of the run.
    EXPECT_EQ(*controller->pairing().pairedDevices(), (Devices{{phoneA, "Ada's phone"}}));
}

TEST_F(ControllerTest, WithoutAnAgentNoCodeOpensButRemovalStillForgets) {
    putItem("paired", pairedJson({{phoneA, "Ada's phone"}}));
    // Making the agent fails, so the controller runs without one. The list was put in the store
    // first, so there is a phone to remove.
    core_->makeError = veskcore::VeskError::invalid("bad identity");
    const auto controller = make();
    controller->pairing().startPairing();
    EXPECT_EQ(*controller->pairing().code(), std::nullopt);
    controller->pairing().removeDevice(phoneA);
    EXPECT_EQ(item("paired"), "[]");
    for (const auto& call : agentCalls()) {
        EXPECT_FALSE(call.starts_with("openPairing") || call.starts_with("revoke")) << call;
    }
}

TEST_F(ControllerTest, ReportsAfterTheControllerOrTheBridgeIsGoneAreDropped) {
    auto controller = make();
    // This strong hold keeps the bridge alive after its controller, as a core with a report still
    // under way would.
    const std::shared_ptr<veskcore::AgentListener> bridge = core_->made->listener;

    // Posted while the controller exists, run after it is gone.
    std::thread([&] { bridge->devicePaired({phoneA, "Ada's phone"}); }).join();
    controller.reset();
    QCoreApplication::processEvents();
    fromCoreThread([&] {
        bridge->deviceConnected(phoneA);
        bridge->pairingClosed();
    });

    // Posted while the bridge exists, run after the core let it go.
    controller = make();
    // Held weakly, since a strong pointer here would keep the bridge alive and defeat the case.
    // The lock() in the thread lasts just for the one call.
    std::weak_ptr<veskcore::AgentListener> held = core_->made->listener;
    std::thread([&] { held.lock()->deviceConnected(phoneA); }).join();
    // The fake core's record held the bridge, so resetting it lets the bridge go while its report
    // is still queued. Processing the events must then leave the set of connected phones empty.
    core_->made.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->pairing().connected()->empty());
}

}  // namespace
}  // namespace brindlex
