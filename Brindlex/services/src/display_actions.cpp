#include <brindlex/services/display_actions.hpp>

namespace brindlex {

void DisplayActions::perform(const std::string& name,
                             const std::optional<std::string>& /*argument*/) {
    if (name == "display.sleep") {
        // Waits for the tool, whose outcome does not matter.
        commands_.runCommand("/usr/bin/xset", {"dpms", "force", "off"});
    } else if (name == "screensaver.start") {
        processes_.launch(Command{"/usr/bin/xdg-screensaver", {"activate"}, {}, {}});
    }
}

}  // namespace brindlex
