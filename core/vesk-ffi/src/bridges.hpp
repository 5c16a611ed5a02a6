#pragma once

// The agent's interfaces towards the app, served by the app's callback objects. Each bridge holds
// its proxy and nothing else, calls the app on the calling thread and returns when the app
// returns; a failure reported by the app is a fault that ends the calling task.

#include <optional>
#include <string>

#include <vesk/agent/events.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/media.hpp>

#include "proxies.hpp"

namespace vesk_ffi {

class ListenerBridge final : public vesk::agent::AgentEvents {
  public:
    explicit ListenerBridge(ForeignAgentListener listener) : listener_(std::move(listener)) {}

    void device_paired(vesk::session::PairedDevice device) override;
    void device_connected(std::string spki) override;
    void device_disconnected(std::string spki) override;
    void pairing_closed() override;

  private:
    ForeignAgentListener listener_;
};

class MediaBridge final : public vesk::agent::MediaPlatform {
  public:
    explicit MediaBridge(ForeignMediaController controller) : controller_(std::move(controller)) {}

    void command(const vesk::proto::MediaCommand& command) override;

  private:
    ForeignMediaController controller_;
};

// Pictures arrive from phones as base64; one that does not decode is dropped without calling the
// app, and the phone's session goes on.
class ExtrasBridge final : public vesk::agent::ExtrasPlatform {
  public:
    explicit ExtrasBridge(ForeignExtrasHandler handler) : handler_(std::move(handler)) {}

    void perform(const std::string& name, const std::optional<std::string>& arg) override;
    void layout_received(const std::string& spki, const std::string& layout_json) override;
    void mirror_frame(const std::string& spki, const vesk::agent::MirrorFrame& frame) override;
    void tile_shot(const std::string& spki, const std::string& key,
                   const std::string& jpeg_base64) override;
    void input(const vesk::proto::InputEvent& event) override;
    std::optional<std::string> send_prompt(const std::string& session_id,
                                           const std::string& text) override;

  private:
    ForeignExtrasHandler handler_;
};

}  // namespace vesk_ffi
