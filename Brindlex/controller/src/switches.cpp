#include <brindlex/controller/switches.hpp>

#include <string_view>

namespace brindlex {

namespace {

constexpr std::string_view remoteInputKey = "remoteInputEnabled";
constexpr std::string_view phonePromptsKey = "phonePromptsEnabled";

}  // namespace

Switches::Switches(UserDefaults& defaults, std::unique_ptr<LoginItem> loginItem,
                   ExtrasService& extras)
    : defaults_(defaults),
      loginItem_(std::move(loginItem)),
      extras_(extras),
      remoteInput_(defaults_.boolean(remoteInputKey)),
      phonePrompts_(defaults_.boolean(phonePromptsKey)),
      launchAtLogin_(loginItem_->enabled()) {}

void Switches::setRemoteInput(bool on) {
    remoteInput_.set(on);
    extras_.setRemoteInputEnabled(on);
    extras_.publishInput();
}

void Switches::setPhonePrompts(bool on) {
    phonePrompts_.set(on);
    defaults_.set(phonePromptsKey, on);
    extras_.publishPrompts();
}

void Switches::setLaunchAtLogin(bool on) {
    launchAtLogin_.set(on);
    if (!loginItem_->setEnabled(on)) {
        // Settles at what the system has; asking again would only be refused again.
        launchAtLogin_.set(loginItem_->enabled());
    }
}

}  // namespace brindlex
