#pragma once

#include <memory>

#include <brindlex/controller/observed.hpp>
#include <brindlex/desktop/login_item.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/remote_input_control.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>

namespace brindlex {

// The menu's three switches: remote input, messages from the phone and opening at login. Each
// starts from its setting; each write stores the value, notifies as usual, then runs its side
// effect, also when the value did not change. Part of AgentController, on the main thread.
class Switches {
  public:
    // The tiles and remote input outlive the switches.
    Switches(Settings settings, std::unique_ptr<LoginItem> loginItem, SwitchTiles& tiles,
             RemoteInputControl& remoteInput);

    // Observed fields.
    const Observed<bool>& remoteInput() const { return remoteInput_; }
    const Observed<bool>& phonePrompts() const { return phonePrompts_; }
    const Observed<bool>& launchAtLogin() const { return launchAtLogin_; }

    void setRemoteInput(bool on);
    void setPhonePrompts(bool on);
    // Registers or unregisters the login item; a refusal settles the switch at the registration's
    // real state.
    void setLaunchAtLogin(bool on);

  private:
    Settings settings_;
    const std::unique_ptr<LoginItem> loginItem_;
    SwitchTiles& tiles_;
    RemoteInputControl& remoteInputControl_;

    Observed<bool> remoteInput_;
    Observed<bool> phonePrompts_;
    Observed<bool> launchAtLogin_;
};

}  // namespace brindlex
