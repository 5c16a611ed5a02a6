#pragma once

#include <string>
#include <vector>

#include <brindlex/service-interfaces/extras_callbacks.hpp>
#include <veskcore/extras_handler.hpp>

namespace brindlex {

// What the controller needs of the extras service: it serves the agent's ExtrasHandler, is
// connected once and started once on the main thread, and carries the side effects of the
// switches and of the launcher settings.
class ExtrasService : public veskcore::ExtrasHandler {
  public:
    ~ExtrasService() override;

    // Before `start`, once.
    virtual void connect(ExtrasCallbacks callbacks) = 0;
    virtual void start() = 0;
    // Whether any phone is connected now, each time that changes. The tiles on timers only feed
    // phones: while none is connected they wait.
    virtual void setPhonesConnected(bool connected) = 0;

    // Remote input on or off: stores the setting and, turning on, asks the system for the
    // permission it needs.
    virtual void setRemoteInputEnabled(bool enabled) = 0;
    // A phone's connection ended, or the phone was removed: the input that waits is dropped and
    // what the phone holds (a button down) is let go of. The core's input names no phone, so it
    // is every phone's.
    virtual void endPhoneInput() = 0;
    // While a removed phone's connection still stands, its input is refused: every phone's, for
    // the same reason.
    virtual void refusePhoneInput(bool refused) = 0;
    // Publish the "input" and "prompts" tiles from the settings as they are now.
    virtual void publishInput() = 0;
    virtual void publishPrompts() = 0;
    // The launcher settings' whole new list of apps, after every change: keeps the first 24,
    // stores them, updates the allowed actions before it returns and republishes the tiles.
    virtual void setLauncherApps(std::vector<std::string> bundleIdentifiers) = 0;
};

}  // namespace brindlex
