#pragma once

#include <optional>
#include <string>

#include <veskcore/records.hpp>

namespace veskcore {

// What phones send to the computer besides decisions and media commands. Called on the core's
// threads, several at a time; all but `sendPrompt` come from a phone's session loop and must
// return promptly.
class ExtrasHandler {
  public:
    virtual ~ExtrasHandler() = default;

    virtual void perform(std::string name, std::optional<std::string> arg) = 0;
    virtual void layoutReceived(std::string spki, std::string layoutJson) = 0;
    virtual void mirrorFrame(std::string spki, MirrorFrameRecord frame) = 0;
    virtual void tileShot(std::string spki, std::string key, Bytes jpeg) = 0;
    virtual void input(InputEventRecord event) = 0;
    // None when the prompt was delivered, else the reason to show on the phone. Called from the
    // core's pool for blocking work, so it may take its time.
    virtual std::optional<std::string> sendPrompt(std::string sessionId, std::string text) = 0;
};

}  // namespace veskcore
