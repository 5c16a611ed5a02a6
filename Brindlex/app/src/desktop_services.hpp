/*
 * Adapts MacExtras to the ExtrasService interface, so that the controller need not know the
 * concrete class. Calls go straight through on the caller's thread, with no queue or state in
 * between. In the other direction, `connect` fills the callback slots of the same MacExtras, which
 * is how its results get back out.
 */
#pragma once

#include <memory>

#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/services/mac_extras.hpp>

namespace brindlex {

// The desktop's extras service as the controller sees it: MacExtras, which also serves the
// agent's ExtrasHandler calls.
class DesktopExtras final : public ExtrasService {
  public:
    // `extras` must not be null: the methods use it unchecked.
    explicit DesktopExtras(std::shared_ptr<MacExtras> extras) : extras_(std::move(extras)) {}

    void connect(ExtrasCallbacks callbacks) override;
    void start() override { extras_->start(); }
    void setRemoteInputEnabled(bool enabled) override {
        // The switch sits on the remote input object that MacExtras holds, not on MacExtras
        // itself.
        extras_->remoteInput().setEnabled(enabled);
    }
    void publishInput() override { extras_->publishInput(); }
    void publishPrompts() override { extras_->publishPrompts(); }
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override {
        extras_->setLauncherApps(std::move(bundleIdentifiers));
    }

    void perform(std::string name, std::optional<std::string> argument) override {
        extras_->perform(std::move(name), std::move(argument));
    }
    void layoutReceived(std::string spki, std::string layoutJson) override {
        extras_->layoutReceived(std::move(spki), std::move(layoutJson));
    }
    void mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) override {
        extras_->mirrorFrame(std::move(spki), std::move(frame));
    }
    void tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) override {
        extras_->tileShot(std::move(spki), std::move(key), std::move(jpeg));
    }
    void input(veskcore::InputEventRecord event) override { extras_->input(std::move(event)); }
    std::optional<std::string> sendPrompt(std::string sessionId, std::string text) override {
        return extras_->sendPrompt(std::move(sessionId), std::move(text));
    }

  private:
    // Shared, so that MacExtras lives at least as long as this adapter, whoever else holds it.
    std::shared_ptr<MacExtras> extras_;
};

}  // namespace brindlex
