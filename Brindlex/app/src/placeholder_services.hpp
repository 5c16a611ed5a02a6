#pragma once

// PLACEHOLDERS, to be replaced when the desktop's services join the app: an extras service and a
// media service that serve the agent's callbacks by doing nothing, so that the app runs, pairs
// phones and serves Claude Code without them.

#include <brindlex/controller/services.hpp>

namespace brindlex {

class IdleExtras final : public ExtrasService {
  public:
    void connect(ExtrasCallbacks) override {}
    void start() override {}
    void setRemoteInputEnabled(bool) override {}
    void publishInput() override {}
    void publishPrompts() override {}

    void perform(std::string, std::optional<std::string>) override {}
    void layoutReceived(std::string, std::string) override {}
    void mirrorFrame(std::string, veskcore::MirrorFrameRecord) override {}
    void tileShot(std::string, std::string, veskcore::Bytes) override {}
    void input(veskcore::InputEventRecord) override {}
    std::optional<std::string> sendPrompt(std::string, std::string) override {
        return "Typing prompts is not available in this build.";
    }
};

class IdleMedia final : public MediaService {
  public:
    void onChange(Change) override {}
    void start() override {}
    void perform(veskcore::MediaCommandRecord) override {}
};

}  // namespace brindlex
