#include "vesk/session/tls_stream.hpp"

#include <openssl/ssl.h>

#include "peer_address.hpp"

namespace vesk::session {

TlsStream client_stream(boost::asio::ip::tcp::socket socket, const TlsConfig& config) {
    TlsStream stream(std::move(socket), *config);
    const std::string name(server_name());
    // Only fails when out of memory; the handshake then goes without the name, which nothing
    // checks anyway.
    SSL_set_tlsext_host_name(stream.native_handle(), name.c_str());
    return stream;
}

TlsStream server_stream(boost::asio::ip::tcp::socket socket, const TlsConfig& config) {
    // Taken from the socket itself, so that the verifier and the connection's own checks count
    // the same address under the same key.
    boost::system::error_code gone;
    const auto peer = socket.remote_endpoint(gone);
    TlsStream stream(std::move(socket), *config);
    remember_peer_address(stream.native_handle(),
                          gone ? std::string() : peer.address().to_string());
    return stream;
}

}  // namespace vesk::session
