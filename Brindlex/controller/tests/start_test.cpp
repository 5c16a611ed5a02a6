// The start sequence, the switches and the wiring of the services, on doubles.
#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>
#include <veskcore/layout_ops.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>
#include <brindlex/controller-doubles/test_access.hpp>

namespace brindlex {
namespace {

using Access = TestAccess<AgentController>;

using nlohmann::json;
using Strings = std::vector<std::string>;
using veskcore::PairedDeviceRecord;
using veskcore::VeskError;
using Status = AgentController::Status;
using StoreError = veskcore::SecureStore::StoreError;

// Both keys are 64 characters long, like the fake identity's own key of 64 times 'a', and differ
// in their letter so that no two compare equal.
const std::string phoneA(64, 'b');
const std::string phoneB(64, 'c');

// "brindlex-" and 8 lower-case hexadecimal digits.
bool isGeneratedInstance(std::string_view name) {
    constexpr std::string_view prefix = "brindlex-";
    // The length is checked first: 9 characters of prefix and 8 digits make 17. Only then is it
    // sound to step past the prefix, since a shorter name would put that iterator beyond its end.
    return name.size() == prefix.size() + 8 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST_F(ControllerTest, FirstLaunchMakesAndStoresEverythingAndRuns) {
    // With no host name to offer, the agent is named by the fallback "Linux computer", checked
    // below.
    hostName_.clear();
    const auto controller = make();

    EXPECT_EQ(controller->status().value(), Status(AgentController::Running{49200}));
    // The log keeps the order of calls: the identity exists before the agent is made from it, port
    // 0 is asked for as none is stored, and the hooks' state is asked only of a started agent.
    EXPECT_EQ(agentCalls(), (Strings{"generateIdentity", "makeAgent", "start 0",
                                     "claudeHooksState " + std::string(hookPath)}));
    ASSERT_TRUE(core_->made);
    EXPECT_EQ(core_->made->name, "Linux computer");
    EXPECT_EQ(core_->made->version, "1.2.3");
    EXPECT_EQ(core_->made->paired, std::vector<PairedDeviceRecord>{});
    const auto identity = store_.value<veskcore::IdentityRecord>("identity");
    // Two layers wrap the record. The ASSERT ends the test unless both hold something, so the
    // double dereference below has a record to reach.
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(**identity, core_->made->identity);

    EXPECT_TRUE(isGeneratedInstance(Access::instance(*controller)))
        << Access::instance(*controller);
    EXPECT_EQ(item("instance"), Access::instance(*controller));
    EXPECT_EQ(item("paired"), std::nullopt);  // nothing to store yet
    // What gets stored is the port the agent really got, 49200, not the 0 that was asked for, so
    // the next launch can ask for the same one.
    EXPECT_EQ(defaults_.object("agentPort"), json(49200));
    EXPECT_EQ(advertised_,
              (std::vector<Advertised>{{Access::instance(*controller), "_vesk._tcp", 49200}}));
    EXPECT_NE(Access::advertiser(*controller), nullptr);
    // A weak pointer that still locks shows that the controller keeps the agent alive.
    EXPECT_NE(core_->lastAgent.lock(), nullptr);

    EXPECT_FALSE(*controller->switches().remoteInput());
    EXPECT_FALSE(*controller->switches().phonePrompts());
    EXPECT_FALSE(*controller->switches().launchAtLogin());
    EXPECT_EQ(*controller->claudeHooks().state(), veskcore::ClaudeHooksState::notInstalled);
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);
    // The change handler is in place before the media service starts, so a change reported right
    // at the start has a receiver.
    EXPECT_EQ(media_->log.lines(), (Strings{"onChange", "start"}));
    EXPECT_EQ(extras_->log.lines(), (Strings{"connect", "setPhonesConnected 0", "start"}));
}

TEST_F(ControllerTest, IsStartingUntilAskedToStartThenRuns) {
    const auto controller = makeUnstarted();
    EXPECT_EQ(controller->status().value(), Status(AgentController::Starting{}));
    EXPECT_TRUE(agentCalls().empty());  // no agent yet
    EXPECT_EQ(item("identity"), std::nullopt);
    EXPECT_TRUE(extras_->log.lines().empty());

    // Counting begins after construction, so the single notification below means the status goes
    // from Starting to Running with no step between.
    const Notifications status(controller->status());
    controller->start();
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(controller->status().value(), Status(AgentController::Running{49200}));
    EXPECT_EQ(extras_->log.lines(), (Strings{"connect", "setPhonesConnected 0", "start"}));
}

TEST_F(ControllerTest, ALaterLaunchReadsWhatTheFirstStored) {
    putItem("paired", json::array({{{"spki", phoneA}, {"name", "Ada's phone"}}}).dump());
    // The first controller is made and dropped at once; what it leaves behind is the instance name
    // and the identity in the store. The log is cleared next, so that front() below belongs to the
    // second launch.
    make().reset();
    const std::string instance = *item("instance");
    core_->log->clear();

    const auto controller = make();
    // A generated identity would be logged ahead of makeAgent, as in a first launch, so looking at
    // the first call is enough.
    EXPECT_EQ(agentCalls().front(), "makeAgent");  // no new identity
    EXPECT_EQ(Access::instance(*controller), instance);
    EXPECT_EQ(core_->made->paired, (std::vector<PairedDeviceRecord>{{phoneA, "Ada's phone"}}));
    EXPECT_EQ(*controller->pairing().pairedDevices(), core_->made->paired);
    EXPECT_EQ(core_->made->identity.spki, std::string(64, 'a'));
}

TEST_F(ControllerTest, TheStoredPortIsClampedAndATakenOneGivesWayToAFreeOne) {
    struct Case {
        std::optional<json> stored;
        std::set<std::uint16_t> busy;
        Strings starts;
        std::uint16_t port;
    };
    // A stored port is forced into 0 to 65535: -5 becomes 0 and 70000 becomes 65535, while text
    // counts as 0. Port 0 asks for a free one, which the fake answers with 49200. A busy 52100 is
    // tried once, then 0 is.
    const Case cases[] = {
        {std::nullopt, {}, {"start 0"}, 49200},
        {0, {}, {"start 0"}, 49200},
        {-5, {}, {"start 0"}, 49200},
        {70000, {}, {"start 65535"}, 65535},
        {"not a number", {}, {"start 0"}, 49200},
        {52100, {}, {"start 52100"}, 52100},
        {52100, {52100}, {"start 52100", "start 0"}, 49200},
    };
    for (const auto& c : cases) {
        const std::string shown = c.stored ? c.stored->dump() : "unset";
        if (c.stored) {
            defaults_.set("agentPort", *c.stored);
        } else {
            // Each round leaves its port in the defaults, so a case without one has to remove the
            // key wherever it stands in the list.
            defaults_.remove("agentPort");
        }
        core_->script->busyPorts = c.busy;
        core_->log->clear();
        advertised_.clear();

        const auto controller = make();
        Strings starts;
        // The log also holds calls such as makeAgent; only the attempts to start are compared, in
        // their order.
        for (const auto& call : agentCalls()) {
            if (call.starts_with("start ")) {
                starts.push_back(call);
            }
        }
        EXPECT_EQ(starts, c.starts) << shown;
        EXPECT_EQ(controller->status().value(), Status(AgentController::Running{c.port})) << shown;
        // The stored port follows the outcome: after a busy 52100 the defaults hold 49200, and
        // 70000 is rewritten as 65535.
        EXPECT_EQ(defaults_.object("agentPort"), json(c.port)) << shown;
        // An ASSERT, as the next line reads element 0 and must not run on an empty list.
        ASSERT_EQ(advertised_.size(), 1u) << shown;
        EXPECT_EQ(advertised_[0].port, c.port) << shown;
    }
}

TEST_F(ControllerTest, AFailedStartReportsItsErrorAndStartsNothingMore) {
    const std::string storedPaired =
        json::array({{{"spki", phoneA}, {"name", "Ada's phone"}}}).dump();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string status;
        bool agentMade;  // whether the keychain's phones were read before the failure
    };
    // The first two cases fail while the store is read, before there is an agent. The last two
    // store a phone first and fail at making or starting the agent, so the phone list can be
    // checked afterwards.
    const Case cases[] = {
        {"locked keychain",
         [this] {
             keychain_->failWith(veskcore::FakeKeychain::Operation::copy,
                                 veskcore::KeychainCode::interactionNotAllowed);
         },
         StoreError::keychain(veskcore::KeychainCode::interactionNotAllowed).message(), false},
        {"corrupt paired item", [this] { putItem("paired", R"({"spki":"not a list"})"); },
         "Stored item paired is unreadable", false},
        {"identity refused by the core",
         [&] {
             putItem("paired", storedPaired);
             // The quotes and the newline in the message show that the status text carries them
             // escaped, on one line.
             core_->makeError = VeskError::invalid("key \"k\" does not match\n");
         },
         R"-(Invalid(message: "key \"k\" does not match\n"))-", true},
        {"no port at all",
         [&] {
             putItem("paired", storedPaired);
             // With no stored port the first attempt already asks for 0, and there is no further
             // port to fall back to.
             core_->script->portZeroFails = true;
         },
         R"-(Network(message: "Address already in use (os error 98)"))-", true},
    };
    for (const auto& c : cases) {
        // Fresh doubles for each case, or the failure set by one would leak into the next. The
        // store is rebuilt after the keychain because it is made from it.
        keychain_ = std::make_shared<veskcore::FakeKeychain>();
        store_ = veskcore::SecureStore(std::string(bundleIdentifier), keychain_);
        core_ = std::make_shared<FakeAgentCore>();
        extras_->log.clear();
        media_ = std::make_shared<FakeMediaService>();
        advertised_.clear();
        defaults_.remove("agentPort");
        // Runs only after the doubles are replaced: the lambdas reach them through the fixture's
        // members, so an earlier call would arrange a keychain or core that is then thrown away.
        c.arrange();

        const auto controller = make();
        EXPECT_EQ(controller->status().value(), Status(AgentController::Failed{c.status}))
            << c.what;
        // Even where an agent was made, as when no port could be had, the failed start must let go
        // of it.
        EXPECT_EQ(core_->lastAgent.lock(), nullptr) << c.what;
        EXPECT_EQ(defaults_.object("agentPort"), std::nullopt) << c.what;
        EXPECT_TRUE(advertised_.empty()) << c.what;
        EXPECT_TRUE(media_->log.lines().empty()) << c.what;
        EXPECT_TRUE(extras_->log.lines().empty()) << c.what;
        if (c.agentMade) {
            // The menu still lists the stored phones.
            EXPECT_TRUE(isGeneratedInstance(Access::instance(*controller))) << c.what;
            EXPECT_EQ(*controller->pairing().pairedDevices(),
                      (std::vector<PairedDeviceRecord>{{phoneA, "Ada's phone"}}))
                << c.what;
        }
        // With no agent the operations do nothing.
        controller->pairing().startPairing();
        controller->claudeHooks().refresh(true);
        EXPECT_EQ(*controller->pairing().code(), std::nullopt) << c.what;
        // The prefix claudeHooks also covers the claudeHooksState call that a successful launch
        // logs, so a failed one must not ask for that either.
        for (const auto& call : agentCalls()) {
            EXPECT_FALSE(call.starts_with("openPairing") || call.starts_with("claudeHooks"))
                << c.what;
        }
    }
}

TEST_F(ControllerTest, AnInstanceNameThatIsNotUtf8IsReplacedAndAnyOtherKept) {
    // The bytes 0xff and 0xfe never occur in UTF-8, so the stored name cannot be read as text.
    putItem("instance", "\xff\xfe studio");
    auto controller = make();
    EXPECT_TRUE(isGeneratedInstance(Access::instance(*controller)))
        << Access::instance(*controller);
    EXPECT_EQ(item("instance"), Access::instance(*controller));

    putItem("instance", "Ada's Mac ✓");
    controller = make();
    EXPECT_EQ(Access::instance(*controller), "Ada's Mac ✓");
    // The list still holds the first launch's entry, so the newest is at the back.
    EXPECT_EQ(advertised_.back().name, "Ada's Mac ✓");
}

TEST_F(ControllerTest, AFailedAdvertisementLeavesTheAgentRunning) {
    advertiseRefused_ = true;
    const auto controller = make();
    EXPECT_EQ(Access::advertiser(*controller), nullptr);
    EXPECT_EQ(controller->status().value(), Status(AgentController::Running{49200}));
    EXPECT_EQ(extras_->log.lines(), (Strings{"connect", "setPhonesConnected 0", "start"}));
}

TEST_F(ControllerTest, SwitchesStartFromTheSettingsAndRunTheirSideEffectsOnEveryWrite) {
    defaults_.set("remoteInputEnabled", true);
    // The text "YES" counts as true when read; the first write below replaces it with a JSON true.
    defaults_.set("phonePromptsEnabled", "YES");
    loginEnabled_ = true;
    const auto controller = make();
    EXPECT_TRUE(*controller->switches().remoteInput());
    EXPECT_TRUE(*controller->switches().phonePrompts());
    EXPECT_TRUE(*controller->switches().launchAtLogin());
    EXPECT_EQ(extras_->log.lines(),
              (Strings{"connect", "setPhonesConnected 0", "start"}));  // reading runs none
    EXPECT_EQ(login_->calls(), 0);

    extras_->log.clear();
    const Notifications prompts(controller->switches().phonePrompts());
    // The value is already true, so neither write notifies, yet both store the setting and publish
    // the prompts. With the write of false that makes the three publishPrompts in the log.
    controller->switches().setPhonePrompts(true);
    controller->switches().setPhonePrompts(true);
    EXPECT_EQ(prompts.count(), 0);
    EXPECT_EQ(defaults_.object("phonePromptsEnabled"), json(true));
    controller->switches().setPhonePrompts(false);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(defaults_.object("phonePromptsEnabled"), json(false));

    controller->switches().setRemoteInput(false);
    controller->switches().setRemoteInput(true);
    // For remote input the control is switched before the input state is published, so what is
    // published can already reflect the new setting.
    EXPECT_EQ(extras_->log.lines(), (Strings{"publishPrompts", "publishPrompts", "publishPrompts",
                                             "setRemoteInputEnabled 0", "publishInput",
                                             "setRemoteInputEnabled 1", "publishInput"}));

    controller->switches().setLaunchAtLogin(false);
    EXPECT_FALSE(login_->enabled());
    EXPECT_FALSE(*controller->switches().launchAtLogin());
}

TEST_F(ControllerTest, TheServicesReachTheAgentAndTheControllerOnlyWhileTheyExist) {
    auto controller = make();
    // Copies, so that they can still be called once the controller is gone.
    const ExtrasCallbacks callbacks = extras_->callbacks;
    const MediaService::Change change = media_->change;
    core_->log->clear();

    callbacks.publish("gpu", R"({"percent":12})");
    callbacks.onAllowedActions({"mic.toggle", "launch:org.gnome.Terminal"});
    veskcore::MediaStateRecord playing{};
    playing.title = "Song";
    change(playing, veskcore::Bytes{1, 2, 3});
    // The 3 after the title is the number of artwork bytes passed with the change.
    EXPECT_EQ(agentCalls(), (Strings{R"(updateWidget gpu {"percent":12})",
                                     "setAllowedActions mic.toggle launch:org.gnome.Terminal",
                                     "updateMedia Song 3"}));

    const auto pages = veskcore::LayoutOps::defaultPages();
    callbacks.onLayout(phoneA, veskcore::encodeJson(pages));
    // Text that does not parse is dropped: the pages from the call before stay in place for this
    // phone.
    callbacks.onLayout(phoneA, "not a layout");
    EXPECT_EQ(controller->phoneLayouts().layouts()->at(phoneA), pages);
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    callbacks.onTileShot(phoneA, "cpu", picture);
    EXPECT_EQ(controller->phoneLayouts().renderedShots()->at(phoneA).at("cpu"), picture);

    // The controller held the only agent: both go, and the callbacks find nothing.
    controller.reset();
    // The copied callbacks are still alive here, so an expired pointer also proves that they do
    // not own the agent.
    EXPECT_TRUE(core_->lastAgent.expired());
    core_->log->clear();
    callbacks.publish("gpu", "{}");
    callbacks.onAllowedActions({});
    change(playing, std::nullopt);
    // These three would write into the controller's own parts rather than the agent, so they must
    // notice that it is gone and return.
    callbacks.onLayout(phoneB, veskcore::encodeJson(pages));
    callbacks.onTileShot(phoneB, "cpu", picture);
    callbacks.onMirror(phoneB, veskcore::MirrorFrameRecord{}, picture);
    EXPECT_TRUE(agentCalls().empty());
}

TEST_F(ControllerTest, StoppingAtQuitEndsTheAdvertisementAndLetsGoOfTheAgentThenReports) {
    const auto controller = make();
    core_->log->clear();
    int released = 0;
    controller->stop([&] { ++released; });
    EXPECT_EQ(agentCalls(), Strings{"stop"});
    // Checked as soon as stop returns: with the fake agent the callback has run by then.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(Access::advertiser(*controller), nullptr);
    EXPECT_TRUE(core_->lastAgent.expired());

    // The parts find no agent any more, and a second stop has nothing to wait for.
    controller->pairing().startPairing();
    // Without an agent the callback still has to run, or a caller waiting for it to quit would
    // hang. The count reaches 2 while the log keeps its single stop.
    controller->stop([&] { ++released; });
    EXPECT_EQ(agentCalls(), Strings{"stop"});
    EXPECT_EQ(released, 2);
}

}  // namespace
}  // namespace brindlex
