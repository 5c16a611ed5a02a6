/*
 * Holds the user's switches as observable values and passes each change on to whatever carries it
 * out. The values start from the settings and the login item; from then on a setter updates its
 * value first, then the owner of the setting, and for remote input and phone prompts republishes
 * the matching tile last, once both are in place.
 */
#include <brindlex/controller/switches.hpp>

namespace brindlex {

// The starting value of launchAtLogin_ comes through the member loginItem_, because the parameter
// has already been moved from.
Switches::Switches(Settings settings, std::unique_ptr<LoginItem> loginItem, SwitchTiles& tiles,
                   RemoteInputControl& remoteInput)
    : settings_(settings),
      loginItem_(std::move(loginItem)),
      tiles_(tiles),
      remoteInputControl_(remoteInput),
      remoteInput_(settings_.remoteInputEnabled()),
      phonePrompts_(settings_.phonePromptsEnabled()),
      launchAtLogin_(loginItem_->enabled()) {}

void Switches::setRemoteInput(bool on) {
    remoteInput_.set(on);
    remoteInputControl_.setRemoteInputEnabled(on);
    tiles_.publishInput();
}

void Switches::setPhonePrompts(bool on) {
    phonePrompts_.set(on);
    settings_.setPhonePromptsEnabled(on);
    tiles_.publishPrompts();
}

void Switches::setLaunchAtLogin(bool on) {
    launchAtLogin_.set(on);
    if (!loginItem_->setEnabled(on)) {
        // Settles at what the system has; asking again would only be refused again.
        launchAtLogin_.set(loginItem_->enabled());
    }
}

}  // namespace brindlex
