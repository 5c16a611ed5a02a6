/*
 * Hands a path and a size limit to the vesk reader and passes on its bytes, or nothing when it
 * gives none.
 */
#include <brindlex/runtime/read_file.hpp>

#include <fcntl.h>

#include <utility>

#include <vesk/util/regular_file.hpp>

namespace brindlex {

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
    // AT_FDCWD makes a relative path start at the current working directory.
    auto bytes = vesk::util::read_regular_file(AT_FDCWD, path.c_str(), limit);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

}  // namespace brindlex
