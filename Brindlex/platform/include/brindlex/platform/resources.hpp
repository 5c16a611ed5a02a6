#pragma once

#include <filesystem>
#include <optional>

namespace brindlex {

// The app's resource folder, which macOS keeps inside the bundle: "share/brindlex" in the folder
// above the running program's own (/usr/share/brindlex for /usr/bin/brindlex,
// <build>/share/brindlex for <build>/bin/brindlex). None when the program's path cannot be read.
// Whether the folder exists is not checked.
std::optional<std::filesystem::path> resourceFolder();

}  // namespace brindlex
