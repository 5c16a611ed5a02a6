#pragma once

#include <string>

struct ssl_st;

namespace vesk::session {

// Attaches the address of the peer to the agent's end of `connection`, where the verifier, which
// is handed only the connection, finds it; see peer_address.
void remember_peer_address(ssl_st* connection, std::string address) noexcept;

}  // namespace vesk::session
