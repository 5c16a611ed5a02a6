#include <brindlex/runtime/home.hpp>

#include <cstdlib>

namespace brindlex {

namespace {

// The folder that `variable` names when it holds an absolute path (a relative one is ignored, as
// the base directory rules ask), else `inHome` in the home folder.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* inHome) {
    if (const char* folder = std::getenv(variable); folder && *folder == '/') {
        return std::filesystem::path(folder);
    }
    if (auto home = homeFolder()) {
        return *home / inHome;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> homeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> configFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> stateFolder() {
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

}  // namespace brindlex
