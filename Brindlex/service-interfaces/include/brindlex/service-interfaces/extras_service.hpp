#pragma once

#include <brindlex/service-interfaces/extras_callbacks.hpp>
#include <veskcore/extras_handler.hpp>

namespace brindlex {

// What the controller needs of the extras service: it serves the agent's ExtrasHandler, and is
// connected once and started once on the main thread. What the switches and the launcher settings
// change reaches the parts that own it through interfaces of their own (SwitchTiles,
// RemoteInputControl, LauncherApps).
class ExtrasService : public veskcore::ExtrasHandler {
  public:
    ~ExtrasService() override;

    // Before `start`, once.
    virtual void connect(ExtrasCallbacks callbacks) = 0;
    virtual void start() = 0;
    // Whether any phone is connected now, each time that changes. The tiles on timers only feed
    // phones: while none is connected they wait.
    virtual void setPhonesConnected(bool connected) = 0;
};

}  // namespace brindlex
