#pragma once

#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlex {

// One of Claude Code's session files: its JSON object and when the file was last written.
struct SessionFile {
    nlohmann::json content;
    timespec written;
};

// What Claude Code's session files hold: each file with the extension "json" directly inside
// ".claude/sessions" of the home folder, in the folder's listing order, whether or not its
// session still runs. A file that cannot be read, holds more than 65,535 bytes or no JSON object
// is passed over; without a home folder there are none.
std::vector<SessionFile> sessionFiles();

// Whether the session's Claude Code process may still run: its "pid" names a process that exists
// (or that the app may not signal). A file without a whole-number "pid" counts as running, as the
// core counts it; an ended session's file stays in the folder until Claude Code runs again.
bool sessionMayRun(const nlohmann::json& session);

}  // namespace brindlex
