/*
 * Accepts the agent's certificate only when the pin computed from it equals the pin stored at
 * construction.
 */
#include "pinned_agent.hpp"

#include "constant_time.hpp"
#include "pin.hpp"

namespace vesk::session {

PinnedAgent::PinnedAgent(std::string_view agent_spki) : pin_(agent_spki) {
    // Only A to Z change, so "AB3F" is stored as "ab3f"; the later comparison is byte for byte.
    for (char& c : pin_) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

vesk::expected<void, std::string> PinnedAgent::verify_server_cert(const X509* end_entity) const {
    const auto pin = pin_of_parsed(end_entity);
    if (!pin) {
        return vesk::unexpected(pin.error().message());
    }
    if (!constant_time_equal(*pin, pin_)) {
        return vesk::unexpected(std::string("agent key does not match the paired key"));
    }
    return {};
}

}  // namespace vesk::session
