#pragma once

// Claude Code's session files: one small JSON file per running session in ".claude/sessions",
// named after the session's process. They are read afresh on every publication; nothing is kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent::claude::sessionfile {

// Claude Code's own files are well under a kilobyte; anything larger is skipped unread.
inline constexpr std::uintmax_t MAX_BYTES = 65'536;

// A file's content. Every member is optional and null counts as missing.
struct Raw {
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> cwd;
    std::optional<std::string> status;
    std::optional<std::string> name;
};

// What one publication keeps of a usable file.
struct SessionFile {
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> cwd;
    std::optional<std::string> name;
    bool busy = false;
    // No "pid", or its process exists or could not be checked.
    bool live = false;
};

using SessionFiles = std::map<std::string, SessionFile, std::less<>>;

// The content of one file: nothing unless it is one JSON object that names no member twice and
// whose known members have their types.
std::optional<Raw> parse(std::string_view text);

// Every usable file of `dir` (not of its subfolders), by session id, with its process checked;
// of two files of one session the later in the listing counts. A folder that cannot be listed
// gives none; a file that cannot be read or parsed is skipped.
SessionFiles read_dir(const std::filesystem::path& dir);

// False only when the system says that no such process exists: a check that fails otherwise must
// not drop a running session.
bool process_may_exist(std::uint32_t pid);

}  // namespace vesk::agent::claude::sessionfile
