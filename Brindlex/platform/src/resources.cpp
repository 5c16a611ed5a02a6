/*
 * Derives the resource folder from where the running program lies, read from the /proc/self/exe
 * link, not from the working directory.
 */
#include <brindlex/platform/resources.hpp>

#include <system_error>

namespace brindlex {

std::optional<std::filesystem::path> resourceFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) {
        return std::nullopt;
    }
    return program.parent_path().parent_path() / "Resources";
}

}  // namespace brindlex
