#include <brindlex/platform/gio_workspace.hpp>

namespace brindlex {

std::string withoutAppExtensions(std::string name) {
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) {
        name.erase(at, 4);
    }
    return name;
}

Workspace& systemWorkspace() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const workspace = new GioWorkspace;
    return *workspace;
}

}  // namespace brindlex
