/*
 * Removes each ".app" wherever it stands in a name: "Notes.app.app" becomes "Notes".
 */
#include <brindlex/desktop/workspace.hpp>

namespace brindlex {

std::string withoutAppExtensions(std::string name) {
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) {
        name.erase(at, 4);
    }
    return name;
}

}  // namespace brindlex
