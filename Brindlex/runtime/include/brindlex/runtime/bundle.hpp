#pragma once

#include <string_view>

namespace brindlex {

// The app's one name towards the system: the log's subsystem, the keychain's service and the
// autostart file's name.
inline constexpr std::string_view bundleIdentifier = "org.brindlex.Brindlex";

}  // namespace brindlex
