/*
 * Finds the bundle's folders from where the running executable lies, so the working directory
 * plays no part; the paths are built without a check that the folders exist.
 */
#include <brindlex/runtime/resources.hpp>

#include <system_error>

namespace brindlex {

namespace {

// The bundle's "Contents", above the running program's folder.
std::optional<std::filesystem::path> contentsFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) {
        return std::nullopt;
    }
    // The first step drops the program's name, the second its folder: /opt/App/Contents/bin/app
    // gives /opt/App/Contents.
    return program.parent_path().parent_path();
}

}  // namespace

std::optional<std::filesystem::path> resourceFolder() {
    const auto contents = contentsFolder();
    return contents ? std::optional(*contents / "Resources") : std::nullopt;
}

std::optional<std::filesystem::path> helperFolder() {
    const auto contents = contentsFolder();
    return contents ? std::optional(*contents / "Helpers") : std::nullopt;
}

std::optional<std::filesystem::path> frameworkFolder() {
    const auto contents = contentsFolder();
    return contents ? std::optional(*contents / "Frameworks") : std::nullopt;
}

}  // namespace brindlex
