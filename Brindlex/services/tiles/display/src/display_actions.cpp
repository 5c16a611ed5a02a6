/*
 * Runs a display action on the desktop object behind it, which returns a reason only when there is
 * something to log.
 */
#include <brindlex/tiles-display/display_actions.hpp>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

void DisplayActions::perform(const std::string& name,
                             const std::optional<std::string>& /*argument*/) {
    std::optional<std::string> failure;
    // Another name leaves `failure` empty, so nothing is logged.
    if (name == "display.sleep") {
        failure = displaySleep_.sleepDisplays();
    } else if (name == "screensaver.start") {
        failure = screenSaver_.start();
    }
    if (failure) {
        Log::extras.error(name + ": " + *failure);
    }
}

}  // namespace brindlex
