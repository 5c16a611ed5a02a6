#pragma once

// The hook server's address, as the app publishes it in hook.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hook {

struct Config {
    std::uint16_t port = 0;
    std::string token;
};

// Reads the text of hook.json. Absent unless it is one well-formed JSON object (white space around
// it allowed) holding `port` (an integer 0 to 65535) and `token` (a string) exactly once each;
// other members are ignored.
std::optional<Config> parse_config(std::string_view text);

// Reads hook.json below $HOME; absent on any failure, and unless it is a regular file of at most
// 4 KiB.
std::optional<Config> load_config();

}  // namespace hook
