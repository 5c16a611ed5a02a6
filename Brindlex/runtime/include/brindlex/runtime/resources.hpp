#pragma once

#include <filesystem>
#include <optional>

namespace brindlex {

// The app's resource folder inside its bundle: "Resources" beside the running program's folder
// (Brindlex.app/Contents/Resources for Brindlex.app/Contents/MacOS/brindlex). None when the
// program's path cannot be read. Whether the folder exists is not checked.
std::optional<std::filesystem::path> resourceFolder();

// The folder of the app's helper programs inside its bundle, "Helpers" beside the running
// program's folder in the same way. None when the program's path cannot be read.
std::optional<std::filesystem::path> helperFolder();

// The folder of the app's shared libraries inside its bundle, "Frameworks" beside the running
// program's folder in the same way. None when the program's path cannot be read.
std::optional<std::filesystem::path> frameworkFolder();

}  // namespace brindlex
