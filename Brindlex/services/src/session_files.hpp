#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace brindlex {

// What Claude Code's session files hold: the JSON object of each file with the extension "json"
// directly inside ".claude/sessions" of the home folder, in the folder's listing order, whether
// or not its session still runs. A file that cannot be read, holds more than 65,535 bytes or no
// JSON object is passed over; without a home folder there are none.
std::vector<nlohmann::json> sessionFiles();

}  // namespace brindlex
