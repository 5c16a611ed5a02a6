#pragma once

// What a permission run prints for the hook server's reply.

#include <optional>
#include <string>
#include <string_view>

namespace hook {

// The neutral answer: Claude Code then asks in the terminal.
inline constexpr std::string_view NO_DECISION = "{}";

// The reply reprinted as compact JSON, every object's members in byte order of their names, when it
// is an allow or deny decision for "PermissionRequest"; otherwise (no reply, malformed JSON, any
// other value) "{}".
std::string decision_output(const std::optional<std::string>& reply);

}  // namespace hook
