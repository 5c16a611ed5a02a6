#pragma once

// Files that the app does not own (Claude Code's, or whatever stands in their place), read whole
// and replaced only while no other program has changed them.

#include <cstddef>
#include <optional>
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

// What replace_unchanged gives when the file had changed since it was read.
inline constexpr int CHANGED = -2;

// Puts the finished file `temporary`, in the same folder, in the place of `target` only while
// `target` still holds `expected` (none: while there is no file there), so that what another
// program wrote since `expected` was read is never lost. 0 when replaced; CHANGED when the file
// had changed, whose new content then stays; else the system's error number. `temporary` is gone
// afterwards, but for an error in putting the other program's file back, which it then holds.
int replace_unchanged(const char* temporary, const char* target,
                      const std::optional<std::string>& expected, std::size_t max);

}  // namespace vesk::agent::claude
