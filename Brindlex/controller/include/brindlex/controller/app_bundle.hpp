#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brindlex {

// The app as it lies on disk: a folder "Brindlex.app" that can be moved anywhere whole, holding
// Contents/MacOS (the program), Contents/Helpers (the hook command) and Contents/Resources.
struct AppBundle {
    std::filesystem::path path;
    // The version the build gave the app; none when unknown.
    std::optional<std::string> shortVersion;
};

// The bundle of a program at `executable`: the folder two levels above its folder when that is
// Contents/MacOS, else the program's own folder (a program run from the build tree).
std::filesystem::path bundleOfExecutable(const std::filesystem::path& executable);

// The file of the running program.
std::filesystem::path runningExecutable();

// The bundle of the running program, with this build's version.
AppBundle mainBundle();

// The hook command that Claude Code's settings name: "Contents/Helpers/brindlex-hook" inside.
std::filesystem::path hookCommandPath(const AppBundle& bundle);

// Whether the app runs from a temporary read-only copy that the system made of it
// ("/AppTranslocation/" in its path): settings naming that copy would stop working later.
bool isTranslocated(const AppBundle& bundle);

}  // namespace brindlex
