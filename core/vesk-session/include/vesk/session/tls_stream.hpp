#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <vesk/session/tls.hpp>

namespace vesk::session {

// TLS over one TCP connection. Its handshake is cancellable like any Asio operation, so a caller
// bounds it with `co_await (stream.async_handshake(...) || timer.async_wait(...))`.
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The phone's end of a connected socket, asking for server_name().
TlsStream client_stream(boost::asio::ip::tcp::socket socket, const TlsConfig& config);
// The agent's end of an accepted socket; it keeps the peer's address (see peer_address).
TlsStream server_stream(boost::asio::ip::tcp::socket socket, const TlsConfig& config);

inline std::optional<std::string> peer_spki(TlsStream& stream) {
    return peer_spki(stream.native_handle());
}

inline std::string peer_address(TlsStream& stream) {
    return peer_address(stream.native_handle());
}

inline std::string handshake_failure_text(TlsStream& stream,
                                          const boost::system::error_code& error) {
    return handshake_failure_text(stream.native_handle(), error);
}

}  // namespace vesk::session
