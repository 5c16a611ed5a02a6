#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace brindlex {

// The whole of the file at `path` when it is a regular file (a link to one counts) of at most
// `limit` bytes; nothing otherwise. Whatever a program of the user's may have put in a file's
// place (a FIFO, a device, a socket) is refused without being waited on: the file is opened
// without blocking and read only once it shows itself regular.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace brindlex
