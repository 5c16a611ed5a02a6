/*
 * Turns an identity record and two names into a client object, and starts connections from it. The
 * record is converted before anything is built, so a client exists only with an identity that
 * loaded; a record that fails gives its error back. The object keeps no list of the connections it
 * starts.
 */
#include "vesk_client.hpp"

#include "fault.hpp"
#include "free_functions.hpp"

namespace vesk_ffi {

vesk::expected<Ref<VeskClient>, VeskError> VeskClient::create(const IdentityRecord& identity,
                                                              std::string device_name,
                                                              std::string app_version) {
    auto loaded = identity_from_record(identity);
    if (!loaded) {
        return vesk::unexpected(std::move(loaded).error());
    }
    return Ref<VeskClient>::make(std::move(*loaded), std::move(device_name),
                                 std::move(app_version));
}

VeskClient::VeskClient(vesk::session::Identity identity, std::string device_name,
                       std::string app_version)
    : identity_(std::move(identity)),
      device_name_(std::move(device_name)),
      app_version_(std::move(app_version)) {}

std::string VeskClient::spki() const {
    return identity_.spki;
}

Ref<ClientConnection> VeskClient::connect(std::string agent_spki, std::vector<std::string> hosts,
                                          std::uint16_t port,
                                          std::optional<std::string> pairing_token,
                                          ForeignClientListener listener) {
    // The three members are passed without being moved, so connect can be called again with the
    // same identity and names; the arguments of this one call are moved on.
    return ClientConnection::start({identity_, device_name_, app_version_, std::move(agent_spki),
                                    std::move(hosts), port, std::move(pairing_token)},
                                   std::move(listener));
}

}  // namespace vesk_ffi
