#pragma once

// One phone connection from accept to end: the TLS handshake, the hello, the pairing of an
// unknown phone, the welcome, and then the phone's session.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <vesk/agent/conn_error.hpp>
#include <vesk/agent/server.hpp>
#include <vesk/expected.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/session/tls_stream.hpp>
#include <vesk/transport/byte_stream.hpp>

#include "connection_slots.hpp"

namespace vesk::agent {

// The task of one accepted connection; its slot is released last.
boost::asio::awaitable<void> handle_connection(std::string peer, transport::ByteStream socket,
                                               session::TlsConfig tls,
                                               std::shared_ptr<const Shared> shared, Slot slot);

// The next message within `limit`, or a timeout naming `what`.
//
// Throughout the agent, no object with a destructor is created inside a co_await expression: GCC 12
// destroys such temporaries wrongly across the suspension. Arguments are named first.
boost::asio::awaitable<vesk::expected<proto::ClientMessage, ConnError>> read_with_timeout(
    session::TlsStream& stream, std::string_view what, std::chrono::steady_clock::duration limit);

// The name under which a newly paired phone is stored: no control characters, at most 64
// characters, trimmed; "iPhone" when nothing is left.
std::string sanitize_name(std::string_view device_name);

// What this agent says in `welcome` and `paired`: the capabilities follow the hubs it has.
proto::Welcome welcome(const Shared& shared, std::uint32_t protocol_version);

proto::AgentMessage error(proto::ErrorCode code, std::string_view message);

}  // namespace vesk::agent
