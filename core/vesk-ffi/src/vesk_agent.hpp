#pragma once

// The computer's side of the core as the app sees it: the identity, the paired phones and the
// pairing window, the media and extras hubs, and the Claude Code hook entries.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vesk/agent/claude/hook_server.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/media.hpp>
#include <vesk/agent/metrics.hpp>
#include <vesk/agent/sampler.hpp>
#include <vesk/agent/sampler_thread.hpp>
#include <vesk/agent/server.hpp>
#include <vesk/expected.hpp>
#include <vesk/runtime/abort_on_drop.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/session/trust.hpp>
#include <vesk_ffi/records.hpp>
#include <vesk_ffi/vesk_error.hpp>

#include "bridges.hpp"
#include "object.hpp"
#include "proxies.hpp"

namespace vesk_ffi {

inline constexpr std::chrono::seconds PAIRING_TTL{120};

class VeskAgent final : public Object {
  public:
    // Starts nothing. The callback objects are released at once when the identity does not load.
    static vesk::expected<Ref<VeskAgent>, VeskError> create(
        const IdentityRecord& identity, std::string agent_name, std::string app_version,
        const std::vector<PairedDeviceRecord>& paired, ForeignAgentListener listener,
        ForeignMediaController media, ForeignExtrasHandler extras);

    vesk::expected<std::uint16_t, VeskError> start(std::uint16_t port);
    // Once it returns, no phone reaches the app's media controller or extras handler any more
    // (DeliveryGate tells which calls may still be under way), the phones are cut off and the
    // threads that start took from the pool are back; on one of the core's worker threads, where
    // only a callback of the app can call it, it cannot wait for those threads.
    void stop();
    vesk::expected<std::string, VeskError> open_pairing(const std::string& instance);

    void close_pairing();
    std::uint64_t pairing_ttl_seconds() const;
    // Sorted by name.
    std::vector<PairedDeviceRecord> paired_devices() const;
    bool revoke(const std::string& spki);
    void set_allowed_actions(const std::vector<std::string>& names);
    void update_media(const MediaStateRecord& state, std::optional<Bytes> artwork_jpeg);
    // Text that is not one JSON value is dropped.
    void update_widget(const std::string& key, const std::string& json);
    void send_layout(const std::string& spki, const std::string& layout_json);
    void set_mirror(const std::string& spki, bool active, std::uint32_t page);
    // NotInstalled when HOME is not set.
    ClaudeHooksState claude_hooks_state(const std::string& helper_path) const;
    vesk::expected<void, VeskError> install_claude_hooks(const std::string& helper_path);
    vesk::expected<void, VeskError> uninstall_claude_hooks();

  private:
    friend class Ref<VeskAgent>;

    // What runs between a successful start and stop. Dropping it ends all of it: the server and
    // its phones, the session tick, the two sampling threads, and the hook server, which deletes
    // hook.json; end() also waits for what can be waited for.
    struct Running {
        vesk::agent::claude::server::HookServer hook_server;
        vesk::agent::AgentServer server;
        vesk::agent::SamplerThread metrics;
        vesk::agent::SamplerThread sampler;
        vesk::runtime::AbortOnDrop ticker;

        void end();
    };

    // As stop(): an agent that the app lets go of while it runs ends like one that is stopped.
    ~VeskAgent() override;

    VeskAgent(vesk::session::Identity identity, std::string agent_name, std::string app_version,
              std::shared_ptr<vesk::session::AgentTrust> trust,
              std::shared_ptr<ListenerBridge> events, std::shared_ptr<vesk::agent::MediaHub> media,
              std::shared_ptr<vesk::agent::ExtrasHub> extras);

    vesk::session::Identity identity_;
    std::string agent_name_;
    std::string app_version_;
    std::shared_ptr<vesk::session::AgentTrust> trust_;
    std::shared_ptr<ListenerBridge> events_;
    std::shared_ptr<vesk::agent::MediaHub> media_;
    std::shared_ptr<vesk::agent::ExtrasHub> extras_;

    // start holds it for its whole length. stop holds it only to take the running state out,
    // and ends that state outside it: a callback under way that called into the agent must not
    // wait for a stop that waits for the callback.
    std::mutex running_mutex_;
    std::optional<Running> running_;
};

}  // namespace vesk_ffi
