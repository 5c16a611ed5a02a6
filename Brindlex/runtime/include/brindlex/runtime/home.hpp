#pragma once

#include <filesystem>
#include <optional>

namespace brindlex {

// The user's home folder: $HOME, as the core reads it, so that tests can move it. None when HOME
// is unset or empty.
std::optional<std::filesystem::path> homeFolder();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ".config"
// in the home folder; none without either.
std::optional<std::filesystem::path> configFolder();

// The user's state folder: $XDG_STATE_HOME when it is an absolute path, else ".local/state" in the
// home folder; none without either.
std::optional<std::filesystem::path> stateFolder();

}  // namespace brindlex
