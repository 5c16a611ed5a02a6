/*
 * Finds the user's home and configuration folders from the environment alone, without checking
 * that they exist.
 */
#include <brindlex/platform/home.hpp>

#include <cstdlib>

namespace brindlex {

std::optional<std::filesystem::path> homeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home);
}

// A relative XDG_CONFIG_HOME counts as unset: "conf" with HOME=/home/u gives /home/u/.config.
std::optional<std::filesystem::path> configFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return std::filesystem::path(config);
    }
    if (auto home = homeFolder()) {
        return *home / ".config";
    }
    return std::nullopt;
}

}  // namespace brindlex
