/*
 * Brings the agent up and down and ties it to the controller's parts and services. start() gathers
 * identity, instance name and paired phones, starts an agent made from them, then hands it to the
 * parts, advertises its port and connects the services; a failure before the agent listens becomes
 * the Failed status. The services' data reaches the agent through weak references, while layouts
 * and pictures go to phoneLayouts_. Taking down begins with the advertisement, then the parts let
 * go of the agent, and the agent itself goes last.
 */
#include <brindlex/controller/agent_controller.hpp>

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <utility>

#include <QPointer>

#include <brindlex/controller/listener_bridge.hpp>
#include <brindlex/runtime/text.hpp>
#include <veskcore/uuid.hpp>
#include <veskcore/vesk_error.hpp>

#include "error_text.hpp"

namespace brindlex {

namespace {

using veskcore::Bytes;
using StoreError = veskcore::SecureStore::StoreError;

constexpr std::string_view instanceKey = "instance";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Members initialise in their declaration order, not this list's: store_ has to come before
// pairing_, which copies it, and bundle_ after claudeHooks_, which copies the bundle that bundle_
// then moves away.
AgentController::AgentController(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      store_(std::move(dependencies.store)),
      pairing_(store_, [this](std::string message) { fail(std::move(message)); }),
      claudeHooks_(dependencies.bundle),
      switches_(dependencies.settings, std::move(dependencies.loginItem), dependencies.switchTiles,
                dependencies.remoteInput),
      media_(std::move(dependencies.media)),
      extras_(std::move(dependencies.extras)),
      remoteInput_(dependencies.remoteInput),
      core_(std::move(dependencies.core)),
      settings_(dependencies.settings),
      main_(dependencies.main),
      advertise_(std::move(dependencies.advertise)),
      bundle_(std::move(dependencies.bundle)),
      hostName_(std::move(dependencies.hostName)) {}

AgentController::~AgentController() {
    // The advertisement, then the agent, before the parts that it reports to.
    advertiser_.reset();
    detachParts();
    agent_.reset();
}

// With no agent, as on a second call, `released` runs before this returns; otherwise it is handed
// to the agent.
void AgentController::stop(std::function<void()> released) {
    advertiser_.reset();
    detachParts();
    const auto agent = std::exchange(agent_, nullptr);
    if (!agent) {
        released();
        return;
    }
    agent->stop(std::move(released));
}

void AgentController::start() {
    std::shared_ptr<veskcore::VeskAgentProtocol> agent;
    std::uint16_t port = 0;
    try {
        const auto identity =
            orThrow(store_.loadOrCreateIdentity([this] { return core_->generateIdentity(); }));
        instance_ = orThrow(instanceName());
        orThrow(pairing_.load());
        const std::string hostName = hostName_.empty() ? "Linux computer" : hostName_;
        const std::string version = appVersion(bundle_);
        // Has to be owned by a shared pointer: the bridge posts through weak_from_this(), and
        // without an owner every report would be dropped.
        auto listener = std::make_shared<ListenerBridge>(&pairing_, main_);
        agent = core_->makeAgent(identity, hostName, version, *pairing_.pairedDevices(),
                                 std::move(listener), media_, extras_);
        port = startAgent(*agent);
    } catch (...) {
        // Still inside the handler, because currentErrorText() rethrows the current exception.
        // agent_ is not yet assigned, so no part gets an agent that failed to start.
        fail(currentErrorText());
        return;
    }
    settings_.setAgentPort(port);
    agent_ = std::move(agent);
    // Reads agent_ and instance_, and comes before the hooks' refresh below, which does nothing
    // without an agent.
    attachParts();
    advertiser_ = advertise_(instance_, core_->bonjourServiceType(), port);
    status_.set(Running{port});
    claudeHooks_.refresh(true);
    connectServices();
}

// Port 0 stands for none stored, and asks for any free one. With 50123 stored but taken,
// start(50123) throws, start(0) may return 50200, and the controller stores that for next time. A
// failure of the second attempt reaches the handler in AgentController::start().
std::uint16_t AgentController::startAgent(const veskcore::VeskAgentProtocol& agent) const {
    if (const std::uint16_t stored = settings_.agentPort(); stored != 0) {
        try {
            return agent.start(stored);
        } catch (const veskcore::VeskError&) {
            // Most often another program took the port meanwhile: any free one will do, and the
            // phones find it through Bonjour.
        }
    }
    return agent.start(0);
}

void AgentController::connectServices() {
    // The agent is given both services, so a strong reference in their callbacks could keep all of
    // them alive in a cycle.
    const std::weak_ptr<veskcore::VeskAgentProtocol> agent = agent_;
    media_->onChange([agent](veskcore::MediaStateRecord state, std::optional<Bytes> artwork) {
        if (const auto held = agent.lock()) {
            held->updateMedia(state, artwork);
        }
    });
    media_->start();

    const QPointer<AgentController> self(this);
    extras_->connect({
        .publish =
            [agent](std::string key, std::string json) {
                if (const auto held = agent.lock()) {
                    held->updateWidget(key, json);
                }
            },
        .onAllowedActions =
            [agent](std::vector<std::string> names) {
                if (const auto held = agent.lock()) {
                    held->setAllowedActions(names);
                }
            },
        .onLayout =
            [self](std::string spki, std::string layoutJson) {
                if (self) {
                    self->phoneLayouts_.receiveLayout(spki, layoutJson);
                }
            },
        .onTileShot =
            [self](std::string spki, std::string key, QImage picture) {
                if (self) {
                    self->phoneLayouts_.receiveTileShot(spki, key, picture);
                }
            },
        .onMirror =
            [self](std::string spki, veskcore::MirrorFrameRecord frame, QImage picture) {
                if (self) {
                    self->phoneLayouts_.receiveMirror(spki, frame, picture);
                }
            },
    });
    // The tiles on timers only feed phones.
    const auto phonesChanged = [this] {
        extras_->setPhonesConnected(!pairing_.connected()->empty());
    };
    // The signal tells only of later changes, so the present state is passed once by hand.
    phonesChanged();
    connect(&pairing_.connected(), &ObservedSignal::changed, this, phonesChanged);
    // What a phone's input holds ends with its connection, and at once when the phone is removed,
    // whose input is refused until the core has cut its connection.
    connect(&pairing_, &Pairing::connectionEnded, this, [this] { remoteInput_.endPhoneInput(); });
    connect(&pairing_.leaving(), &ObservedSignal::changed, this, [this] {
        // One flag covers all phones: with A and B leaving, A's end keeps the refusal and B's
        // lifts it. removeDevice marks the phone before asking the core to revoke it, so the
        // refusal comes first.
        remoteInput_.refusePhoneInput(!pairing_.leaving()->empty());
        remoteInput_.endPhoneInput();
    });
    extras_->start();
}

void AgentController::fail(std::string message) {
    status_.set(Failed{std::move(message)});
}

void AgentController::attachParts() {
    pairing_.attach(agent_, instance_);
    claudeHooks_.attach(agent_);
    phoneLayouts_.attach(agent_);
}

// The parts share ownership of the agent, so resetting agent_ alone would not let it go.
void AgentController::detachParts() {
    pairing_.detach();
    claudeHooks_.detach();
    phoneLayouts_.detach();
}

vesk::expected<std::string, StoreError> AgentController::instanceName() const {
    auto stored = store_.data(instanceKey);
    if (!stored) {
        return vesk::unexpected(std::move(stored).error());
    }
    if (*stored) {
        std::string name((*stored)->begin(), (*stored)->end());
        if (isValidUtf8(name)) {
            return name;
        }
    }
    // No name is stored, or one that is not UTF-8: a UUID beginning 3F2A9C01 gives
    // "brindlex-3f2a9c01".
    std::string name = "brindlex-" + veskcore::Uuid::random().uuidString().substr(0, 8);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name that could not be stored is not used, as the next start would pick another.
    if (auto written = store_.set(bytesOf(name), instanceKey); !written) {
        return vesk::unexpected(std::move(written).error());
    }
    return name;
}

std::string AgentController::appVersion(const AppBundle& bundle) {
    return bundle.shortVersion.value_or("0");
}

}  // namespace brindlex
