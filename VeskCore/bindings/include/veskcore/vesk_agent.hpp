#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veskcore/agent_listener.hpp>
#include <veskcore/extras_handler.hpp>
#include <veskcore/media_controller.hpp>
#include <veskcore/records.hpp>

namespace veskcore {

class ReleaseReport;

// The agent's methods, for code that holds an agent without its class.
class VeskAgentProtocol {
  public:
    virtual ~VeskAgentProtocol() = default;

    virtual ClaudeHooksState claudeHooksState(std::string_view helperPath) const = 0;
    virtual void closePairing() const = 0;
    // Throws VeskError.
    virtual void installClaudeHooks(std::string_view helperPath) const = 0;
    // The pairing code's text. Throws VeskError (Invalid "agent is not running" before start).
    virtual std::string openPairing(std::string_view instance) const = 0;
    virtual std::vector<PairedDeviceRecord> pairedDevices() const = 0;
    virtual std::uint64_t pairingTtlSeconds() const = 0;
    virtual bool revoke(std::string_view spki) const = 0;
    virtual void sendLayout(std::string_view spki, std::string_view layoutJson) const = 0;
    virtual void setAllowedActions(const std::vector<std::string>& names) const = 0;
    virtual void setMirror(std::string_view spki, bool active, std::uint32_t page) const = 0;
    // The bound port; 0 lets the system choose. Throws VeskError (Network when the port cannot be
    // bound).
    virtual std::uint16_t start(std::uint16_t port) const = 0;
    virtual void stop() const = 0;
    // As stop(), then `released` runs once the core has let go of the agent's callback objects
    // (see VeskAgent).
    virtual void stop(std::function<void()> released) const = 0;
    // Throws VeskError.
    virtual void uninstallClaudeHooks() const = 0;
    virtual void updateMedia(const MediaStateRecord& state,
                             const std::optional<Bytes>& artworkJpeg) const = 0;
    virtual void updateWidget(std::string_view key, std::string_view json) const = 0;
};

// The core's agent, which phones reach. The object owns one counted reference of the core's agent
// and gives it back when destroyed; each call borrows a reference of its own, so a call under way
// keeps the agent alive. Safe to use from any thread. Only the methods documented to throw do so;
// any other failure of a call into the core ends the process.
class VeskAgent : public VeskAgentProtocol {
  public:
    struct NoHandle {};
    struct UnsafeFromHandle {};
    static constexpr UnsafeFromHandle unsafeFromHandle{};

    // Throws VeskError (Invalid when the identity does not load) or InternalError. The three
    // callback objects stay with the core for as long as the agent lives.
    VeskAgent(const IdentityRecord& identity, std::string_view agentName,
              std::string_view appVersion, const std::vector<PairedDeviceRecord>& paired,
              std::shared_ptr<AgentListener> listener, std::shared_ptr<MediaController> media,
              std::shared_ptr<ExtrasHandler> extras);
    // Owns the given reference; nothing is cloned or looked at.
    VeskAgent(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
    // Stands for no core object: destroying it frees nothing, and calling any method ends the
    // process.
    explicit VeskAgent(NoHandle) : handle_(0) {}
    VeskAgent(const VeskAgent&) = delete;
    VeskAgent& operator=(const VeskAgent&) = delete;
    ~VeskAgent() override;

    std::uint64_t handle() const { return handle_; }
    // One more reference of the core's agent, which the caller owns.
    virtual std::uint64_t cloneHandle() const;

    ClaudeHooksState claudeHooksState(std::string_view helperPath) const override;
    void closePairing() const override;
    void installClaudeHooks(std::string_view helperPath) const override;
    std::string openPairing(std::string_view instance) const override;
    std::vector<PairedDeviceRecord> pairedDevices() const override;
    std::uint64_t pairingTtlSeconds() const override;
    bool revoke(std::string_view spki) const override;
    void sendLayout(std::string_view spki, std::string_view layoutJson) const override;
    void setAllowedActions(const std::vector<std::string>& names) const override;
    void setMirror(std::string_view spki, bool active, std::uint32_t page) const override;
    std::uint16_t start(std::uint16_t port) const override;
    void stop() const override;
    // Stops as stop() does; then `released` runs once the core has freed the listener, media
    // controller and extras handler this agent was made with. The core frees them after the
    // agent's last reference is gone, this object's included, and after the phones' work that
    // still holds them has wound down; a prompt being typed may wait for the app's main thread.
    // So the caller lets go of the agent next and keeps that thread serving its queue until the
    // report, which runs on the thread that frees the last of them and must not block. An agent
    // made from a bare handle knows of no callback objects and reports at once.
    void stop(std::function<void()> released) const override;
    void uninstallClaudeHooks() const override;
    void updateMedia(const MediaStateRecord& state,
                     const std::optional<Bytes>& artworkJpeg) const override;
    void updateWidget(std::string_view key, std::string_view json) const override;

  private:
    // Before the handle, which is made with it.
    std::shared_ptr<ReleaseReport> callbacksReleased_;
    const std::uint64_t handle_;
};

}  // namespace veskcore
