#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>

namespace brindlex {

// The extras service: writes down each call of the controller's and keeps the callbacks it was
// given.
class FakeExtrasService final : public ExtrasService {
  public:
    void connect(ExtrasCallbacks given) override {
        log.add("connect");
        callbacks = std::move(given);
    }
    void start() override { log.add("start"); }
    void setPhonesConnected(bool connected) override {
        log.add("setPhonesConnected " + std::to_string(connected));
    }
    void setRemoteInputEnabled(bool enabled) override {
        log.add("setRemoteInputEnabled " + std::to_string(enabled));
    }
    void endPhoneInput() override { log.add("endPhoneInput"); }
    void refusePhoneInput(bool refused) override {
        log.add("refusePhoneInput " + std::to_string(refused));
    }
    void publishInput() override { log.add("publishInput"); }
    void publishPrompts() override { log.add("publishPrompts"); }
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override {
        launcherApps.push_back(std::move(bundleIdentifiers));
    }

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

}  // namespace brindlex
