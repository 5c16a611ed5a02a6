#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace vesk::transport {

// One established TCP connection, with TCP_NODELAY on; TLS runs on top of it. Closing is
// dropping it.
using ByteStream = boost::asio::ip::tcp::socket;

}  // namespace vesk::transport
