#include "paired_or_pairing_clients.hpp"

#include "pin.hpp"

namespace vesk::session {

vesk::expected<void, std::string> PairedOrPairingClients::verify_client_cert(
    const X509* end_entity, std::string_view peer_address) const {
    const auto pin = pin_of_parsed(end_entity);
    if (!pin) {
        return vesk::unexpected(pin.error().message());
    }
    // Two separate locked reads, never both locks at once; each handshake sees the state of
    // the moment it asks.
    // An address refused for the rest of the window meets the same refusal as when none is open.
    if (trust_->is_paired(*pin) || trust_->pairing_open(peer_address)) {
        return {};
    }
    return vesk::unexpected(std::string("unknown device and pairing is closed"));
}

}  // namespace vesk::session
