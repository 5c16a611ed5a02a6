#include <brindlex/runtime/home.hpp>

#include <cstdlib>
#include <string_view>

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

std::optional<std::filesystem::path> dataFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::vector<std::filesystem::path> systemDataFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* list = std::getenv("XDG_DATA_DIRS")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            if (folder.starts_with('/')) {
                folders.emplace_back(folder);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (folders.empty()) {
        folders = {"/usr/local/share", "/usr/share"};
    }
    return folders;
}

}  // namespace brindlex
