#pragma once

// Files that the app does not own (Claude Code's, or whatever stands in their place), read whole
// and replaced only while no other program has changed them.

#include <cstddef>
#include <optional>
#include <string>

#include <vesk/expected.hpp>
#include <vesk/util/regular_file.hpp>

namespace vesk::agent::claude {

using vesk::util::NOT_REGULAR;
using vesk::util::read_regular_file;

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
