/*
 * Gives the controller an agent, extras and media that do no real work, so that a test can read
 * what was asked of them and choose what they answer. FakeCore shares its log and script with the
 * FakeAgent it makes, so the calls of both stand in one ordered list and a change to the script
 * reaches an agent already made. FakeExtras and FakeMedia write to logs of their own and keep the
 * callbacks they are given, for a test to call as the service would. WatchedCore passes its calls
 * on to another core.
 */
#pragma once

// Recording doubles of what the controller stands on: the core with its agent, and the two Mac
// services. Each call is written down as a line of text, in order.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <brindlex/controller/agent_core.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/media_service.hpp>
#include <veskcore/vesk_error.hpp>

namespace brindlex::fakes {

// Lines of text from any thread.
class CallLog {
  public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Returns a copy made under the lock, so a test can walk through the lines while other threads
    // go on adding. A reference would be read outside the lock.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// How the fake agent answers. Set before the controller is made.
struct AgentScript {
    // Port 0 has its own switch below, but a 0 listed here fails too, since start looks in this
    // set first.
    std::set<std::uint16_t> busyPorts;  // start on these fails as a taken port does
    std::uint16_t freePort = 49200;     // what port 0 binds
    bool portZeroFails = false;
    std::optional<veskcore::VeskError> openPairingError;
    std::optional<veskcore::VeskError> installError;
    std::optional<veskcore::VeskError> uninstallError;
    veskcore::ClaudeHooksState hooks = veskcore::ClaudeHooksState::notInstalled;
    std::uint64_t pairingTtl = 120;
};

class FakeAgent final : public veskcore::VeskAgentProtocol {
  public:
    // Both pointers are shared with whoever made the agent. The script is read at each call and
    // not copied, so an error set between two calls takes effect on the second.
    FakeAgent(std::shared_ptr<CallLog> log, std::shared_ptr<AgentScript> script)
        : log_(std::move(log)), script_(std::move(script)) {}

    veskcore::ClaudeHooksState claudeHooksState(std::string_view path) const override {
        log_->add("claudeHooksState " + std::string(path));
        return script_->hooks;
    }
    void closePairing() const override { log_->add("closePairing"); }
    void installClaudeHooks(std::string_view path) const override {
        log_->add("installClaudeHooks " + std::string(path));
        // The call is logged before this throw, so a failed attempt is written down too, and the
        // hooks state stays as it was because it changes only after the check.
        if (script_->installError) {
            throw *script_->installError;
        }
        script_->hooks = veskcore::ClaudeHooksState::installed;
    }
    std::string openPairing(std::string_view instance) const override {
        log_->add("openPairing " + std::string(instance));
        if (script_->openPairingError) {
            throw *script_->openPairingError;
        }
        // The number counts the codes this agent has opened, so two codes never carry the same
        // text: the first holds token t1, the second t2. A failed opening throws before this and
        // uses up no number. The instance goes in unescaped, so it must hold no quotes or
        // backslashes.
        return R"({"v":1,"instance":")" + std::string(instance) + R"(","token":"t)" +
               std::to_string(++pairings_) + R"("})";
    }
    std::vector<veskcore::PairedDeviceRecord> pairedDevices() const override { return {}; }
    std::uint64_t pairingTtlSeconds() const override { return script_->pairingTtl; }
    // Says yes for any phone, paired or not; a test learns of the call from the log alone.
    bool revoke(std::string_view spki) const override {
        log_->add("revoke " + std::string(spki));
        return true;
    }
    void sendLayout(std::string_view spki, std::string_view json) const override {
        log_->add("sendLayout " + std::string(spki) + " " + std::string(json));
    }
    // The names follow in the order given, parted by spaces. An empty list leaves the bare word
    // setAllowedActions.
    void setAllowedActions(const std::vector<std::string>& names) const override {
        std::string line = "setAllowedActions";
        for (const auto& name : names) {
            line += " " + name;
        }
        log_->add(line);
    }
    // The flag is written as a number, so turning on page 3 reads "setMirror <spki> 1 3" and
    // turning off reads "setMirror <spki> 0 0".
    void setMirror(std::string_view spki, bool active, std::uint32_t page) const override {
        log_->add("setMirror " + std::string(spki) + " " + std::to_string(active) + " " +
                  std::to_string(page));
    }
    std::uint16_t start(std::uint16_t port) const override {
        log_->add("start " + std::to_string(port));
        // The attempt is logged before it fails, so a test can follow the ports tried in turn.
        // With the defaults start(0) returns 49200 and start(5000) returns 5000; with 5000 in
        // busyPorts the latter throws.
        if (script_->busyPorts.contains(port) || (port == 0 && script_->portZeroFails)) {
            throw veskcore::VeskError::network("Address already in use (os error 98)");
        }
        return port == 0 ? script_->freePort : port;
    }
    void stop() const override { log_->add("stop"); }
    // It holds none of the objects it was made with: they are released at once.
    void stop(std::function<void()> released) const override {
        // Writes the same "stop" line as the plain form, so the log does not tell the two apart.
        // The callback then runs on the caller's thread before this returns, and it must not be
        // empty.
        stop();
        released();
    }
    void uninstallClaudeHooks() const override {
        log_->add("uninstallClaudeHooks");
        if (script_->uninstallError) {
            throw *script_->uninstallError;
        }
        script_->hooks = veskcore::ClaudeHooksState::notInstalled;
    }
    void updateMedia(const veskcore::MediaStateRecord& state,
                     const std::optional<veskcore::Bytes>& artwork) const override {
        // No title is written as an empty text, and no artwork as size 0, just like artwork of no
        // bytes: with neither, the line is "updateMedia", two spaces and 0.
        log_->add("updateMedia " + state.title.value_or("") + " " +
                  std::to_string(artwork ? artwork->size() : 0));
    }
    void updateWidget(std::string_view key, std::string_view json) const override {
        log_->add("updateWidget " + std::string(key) + " " + std::string(json));
    }

  private:
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<AgentScript> script_;
    // Mutable because openPairing is const. It has no lock, unlike the log, so codes must be
    // opened from one thread at a time.
    mutable int pairings_ = 0;
};

// The core: identities, agents, the service type. Keeps what each agent was given, but only a
// weak hold on the agent, so that tests see it go with the controller.
class FakeCore final : public AgentCore {
  public:
    // The listener is held strongly here, so the bridge lives on until a test resets made or
    // another agent is made. The media and extras handlers are not kept at all.
    struct Made {
        veskcore::IdentityRecord identity;
        std::string name;
        std::string version;
        std::vector<veskcore::PairedDeviceRecord> paired;
        std::shared_ptr<veskcore::AgentListener> listener;
    };

    veskcore::IdentityRecord generateIdentity() override {
        log->add("generateIdentity");
        return {veskcore::Bytes{0x30, 0x82}, veskcore::Bytes{0x30, 0x81}, std::string(64, 'a')};
    }

    std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController>,
        std::shared_ptr<veskcore::ExtrasHandler>) override {
        log->add("makeAgent");
        // Thrown before made and lastAgent are touched, so after a failure both still tell of the
        // agent made before, if there was one.
        if (makeError) {
            throw *makeError;
        }
        made = Made{identity, std::string(name), std::string(version), paired, std::move(listener)};
        auto agent = std::make_shared<FakeAgent>(log, script);
        // The caller gets the one strong hold. Once the controller lets go, lock() on this gives
        // null, which is how a test sees that the agent has gone.
        lastAgent = agent;
        return agent;
    }

    std::string bonjourServiceType() override { return "_vesk._tcp"; }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<AgentScript> script = std::make_shared<AgentScript>();
    std::optional<veskcore::VeskError> makeError;
    std::optional<Made> made;
    std::weak_ptr<FakeAgent> lastAgent;
};

// Another core, the bindings' in tests of the real agent, that keeps a weak hold on the agent it
// made last, so that a test can stop it.
class WatchedCore final : public AgentCore {
  public:
    explicit WatchedCore(std::shared_ptr<AgentCore> core) : core_(std::move(core)) {}

    veskcore::IdentityRecord generateIdentity() override { return core_->generateIdentity(); }

    std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController> media,
        std::shared_ptr<veskcore::ExtrasHandler> extras) override {
        auto agent = core_->makeAgent(identity, name, version, paired, std::move(listener),
                                      std::move(media), std::move(extras));
        // Set only after the wrapped core has returned; if it throws, the hold on the earlier
        // agent stays.
        lastAgent = agent;
        return agent;
    }

    std::string bonjourServiceType() override { return core_->bonjourServiceType(); }

    std::weak_ptr<veskcore::VeskAgentProtocol> lastAgent;

  private:
    std::shared_ptr<AgentCore> core_;
};

class FakeExtras final : public ExtrasService {
  public:
    void connect(ExtrasCallbacks given) override {
        log.add("connect");
        callbacks = std::move(given);
    }
    void start() override { log.add("start"); }
    void setRemoteInputEnabled(bool enabled) override {
        log.add("setRemoteInputEnabled " + std::to_string(enabled));
    }
    void publishInput() override { log.add("publishInput"); }
    void publishPrompts() override { log.add("publishPrompts"); }
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override {
        // Kept apart from the log, so these lists do not turn up among the calls a test compares
        // line by line.
        launcherApps.push_back(std::move(bundleIdentifiers));
    }

    // These calls leave no trace, neither in the log nor elsewhere, so a test cannot tell from
    // this fake that they were made.
    void perform(std::string, std::optional<std::string>) override {}
    void layoutReceived(std::string, std::string) override {}
    void mirrorFrame(std::string, veskcore::MirrorFrameRecord) override {}
    void tileShot(std::string, std::string, veskcore::Bytes) override {}
    void input(veskcore::InputEventRecord) override {}
    std::optional<std::string> sendPrompt(std::string, std::string) override {
        return std::nullopt;
    }

    CallLog log;
    ExtrasCallbacks callbacks;
    // Each list given to setLauncherApps, in order.
    std::vector<std::vector<std::string>> launcherApps;
};

class FakeMedia final : public MediaService {
  public:
    void onChange(Change given) override {
        log.add("onChange");
        // A later callback replaces the earlier one. It stays empty until onChange is called, and
        // calling it before then throws.
        change = std::move(given);
    }
    void start() override { log.add("start"); }
    void perform(veskcore::MediaCommandRecord) override {}

    CallLog log;
    Change change;
};

}  // namespace brindlex::fakes
