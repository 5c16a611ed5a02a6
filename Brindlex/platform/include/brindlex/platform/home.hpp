#pragma once

#include <filesystem>
#include <optional>

namespace brindlex {

// The user's home folder: $HOME, as the core reads it, so that tests can move it. None when HOME
// is unset or empty.
std::optional<std::filesystem::path> homeFolder();

}  // namespace brindlex
