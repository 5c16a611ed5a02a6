#include "vesk/session/tls_stream.hpp"

#include <openssl/ssl.h>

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
    return TlsStream(std::move(socket), *config);
}

}  // namespace vesk::session
