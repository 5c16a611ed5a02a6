#pragma once

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>

namespace brindlex {

// The switches' tiles: writes each call down in the log given, beside the other services' calls.
class FakeSwitchTiles final : public SwitchTiles {
  public:
    explicit FakeSwitchTiles(CallLog& log) : log_(log) {}

    void publishInput() override { log_.add("publishInput"); }
    void publishPrompts() override { log_.add("publishPrompts"); }

  private:
    CallLog& log_;
};

}  // namespace brindlex
