/*
 * Turns a hook server failure into text, from fixed wording or the stored error code.
 */
#include <vesk/agent/claude/hook_server_error.hpp>

namespace vesk::agent::claude::server {

std::string HookServerError::message() const {
    switch (kind_) {
        case Kind::WriteZero:
            return "failed to write whole buffer";
        case Kind::Random:
            return "secure random-number generator failed";
        case Kind::Os:
            break;
    }
    // Only these categories get the number appended, as in "No such file or directory (os error
    // 2)"; others give their message alone.
    if (code_.category() == std::system_category() || code_.category() == std::generic_category()) {
        return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
    }
    return code_.message();
}

}  // namespace vesk::agent::claude::server
