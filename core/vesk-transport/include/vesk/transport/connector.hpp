#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <vesk/expected.hpp>
#include <vesk/transport/byte_stream.hpp>
#include <vesk/transport/io_error.hpp>

namespace vesk::transport {

// Where to connect: an IPv4 or IPv6 address literal or a host name, and a port.
struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// Opens connections. Implementations are safe for several connects at once.
class Connector {
  public:
    virtual ~Connector() = default;

    // The stream is bound to the calling coroutine's executor.
    virtual boost::asio::awaitable<vesk::expected<ByteStream, IoError>> connect(
        Target target) const = 0;
};

}  // namespace vesk::transport
