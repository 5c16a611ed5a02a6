#pragma once

#include <optional>
#include <string>

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>

namespace brindlex {

// The extras service: writes down each call of the controller's and keeps the callbacks it was
// given. The fixtures have the doubles of remote input and the switches' tiles write in its log
// too, so that a test sees the order of every call the services were given.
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
};

}  // namespace brindlex
