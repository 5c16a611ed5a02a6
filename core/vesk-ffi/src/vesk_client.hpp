#pragma once

// The phone's side of the core: its identity and names, and the connections it starts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vesk/expected.hpp>
#include <vesk/session/identity.hpp>
#include <vesk_ffi/records.hpp>
#include <vesk_ffi/vesk_error.hpp>

#include "client_connection.hpp"
#include "object.hpp"
#include "proxies.hpp"

namespace vesk_ffi {

class VeskClient final : public Object {
  public:
    static vesk::expected<Ref<VeskClient>, VeskError> create(const IdentityRecord& identity,
                                                             std::string device_name,
                                                             std::string app_version);

    // The identity's pin, 64 lower-case hexadecimal characters.
    std::string spki() const;

    // Starts one connection and returns at once; everything after reaches `listener`.
    Ref<ClientConnection> connect(std::string agent_spki, std::vector<std::string> hosts,
                                  std::uint16_t port, std::optional<std::string> pairing_token,
                                  ForeignClientListener listener);

  private:
    friend class Ref<VeskClient>;

    VeskClient(vesk::session::Identity identity, std::string device_name, std::string app_version);

    vesk::session::Identity identity_;
    std::string device_name_;
    std::string app_version_;
};

}  // namespace vesk_ffi
