#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/tile_publisher.hpp>

namespace brindlex {

// The computer's display: the phone's "display.sleep" and "screensaver.start", on the main thread.
// A family of actions only, with no tile of its own; their outcome is not checked.
class DisplayActions final : public TilePublisher {
  public:
    // Each outlives this.
    DisplayActions(const CommandRunner& commands, ProcessRunner& processes)
        : commands_(commands), processes_(processes) {}

    std::vector<std::string> actions() const override {
        return {"display.sleep", "screensaver.start"};
    }
    void perform(const std::string& name, const std::optional<std::string>& argument) override;

  private:
    const CommandRunner& commands_;
    ProcessRunner& processes_;
};

}  // namespace brindlex
