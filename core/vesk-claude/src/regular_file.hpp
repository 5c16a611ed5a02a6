#pragma once

// Files that the app does not own (Claude Code's, or whatever stands in their place), read whole.

#include <cstddef>
#include <string>

#include <vesk/expected.hpp>

namespace vesk::agent::claude {

// Why read_regular_file gave nothing: the system's error number (EISDIR for a folder, EFBIG for a
// file over the limit), or this for a pipe, a device or a socket.
inline constexpr int NOT_REGULAR = -1;

// The whole file `path` (relative to the open folder `dir`, or AT_FDCWD) when it is a regular
// file of at most `max` bytes. Opened without blocking, so that a pipe in its place cannot hold
// the reader, and never read beyond `max`, so that a device such as /dev/zero cannot swamp it.
vesk::expected<std::string, int> read_regular_file(int dir, const char* path, std::size_t max);

}  // namespace vesk::agent::claude
