/*
 * Builds both kinds of error and words them; the stored code alone tells them apart, so a zero
 * code reads as unexpected contents.
 */
#include <vesk/agent/sysinfo_error.hpp>

namespace vesk::agent {

SysInfoError SysInfoError::unreadable(std::filesystem::path path, std::error_code reason) {
    return SysInfoError(std::move(path), reason);
}

SysInfoError SysInfoError::malformed(std::filesystem::path path) {
    return SysInfoError(std::move(path), {});
}

std::string SysInfoError::message() const {
    if (reason_) {
        return "cannot read " + path_.string() + ": " + reason_.message();
    }
    return "unexpected contents in " + path_.string();
}

}  // namespace vesk::agent
