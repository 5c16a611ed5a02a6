#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brindlex {

// The name the desktop shows for this computer: the pretty host name that systemd keeps in the
// machine information file `machineInfo` (what GNOME's and KDE's settings show as the device's
// name, and set), else `hostName`; empty when neither holds one.
std::string computerName(const std::filesystem::path& machineInfo, std::string_view hostName);

}  // namespace brindlex
