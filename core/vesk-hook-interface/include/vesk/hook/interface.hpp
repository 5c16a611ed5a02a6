#pragma once

// The hook HTTP interface between the app's hook server and the hook command that Claude Code
// runs: where the server's address is published, and the names both sides use on the wire.

#include <string_view>

namespace vesk::hook {

// hook.json ({"port":…,"token":"…"}, readable by the user alone), relative to the home folder.
// The XDG state folder's default, but fixed rather than taken from XDG_STATE_HOME: Claude Code
// starts the hook command with an environment of its own, and both sides must find the same file.
inline constexpr std::string_view ADDRESS_FILE = ".local/state/brindlex/hook.json";

// Carries the token of hook.json on every request.
inline constexpr std::string_view TOKEN_HEADER = "x-vesk-token";

inline constexpr std::string_view PERMISSION_ROUTE = "/v1/permission";
inline constexpr std::string_view EVENT_ROUTE = "/v1/event";

}  // namespace vesk::hook
