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

}  // namespace brindlex
