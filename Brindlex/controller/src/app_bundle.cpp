/*
 * Finds the app's own bundle from the running executable, and from it the hook command's path and
 * whether the app runs translocated.
 */
#include <brindlex/controller/app_bundle.hpp>

#include <system_error>

namespace brindlex {

namespace fs = std::filesystem;

// /Applications/Brindlex.app/Contents/MacOS/Brindlex gives /Applications/Brindlex.app;
// /opt/brindlex/brindlex gives its folder, /opt/brindlex.
fs::path bundleOfExecutable(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        return folder.parent_path().parent_path();
    }
    return folder;
}

fs::path runningExecutable() {
    std::error_code error;
    // A link that cannot be read gives an empty path, not an exception.
    return fs::read_symlink("/proc/self/exe", error);
}

AppBundle mainBundle() {
    return {bundleOfExecutable(runningExecutable()), BRINDLEX_VERSION};
}

fs::path hookCommandPath(const AppBundle& bundle) {
    return bundle.path / "Contents" / "Helpers" / "brindlex-hook";
}

bool isTranslocated(const AppBundle& bundle) {
    return bundle.path.native().find("/AppTranslocation/") != std::string::npos;
}

}  // namespace brindlex
