#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace brindlex {

// Replaces `file` with `contents` (or makes it) so that a reader sees the old file or the new one
// whole, never a part. The contents go first to a file beside it under a fresh random name, made
// exclusively and the user's alone (mode 0600), which then takes the file's name: nothing planted
// in the folder is written through, and a link at the file's own name gives way to the file. The
// error, or none; nothing is left behind on an error.
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace brindlex
