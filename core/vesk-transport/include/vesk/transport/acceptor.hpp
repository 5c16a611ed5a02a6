#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <vesk/expected.hpp>
#include <vesk/transport/byte_stream.hpp>
#include <vesk/transport/io_error.hpp>

namespace vesk::transport {

struct Accepted {
    ByteStream stream;
    std::string peer;  // "192.168.1.20:52344"
};

// Accepts connections; held as a shared reference by whoever serves them.
class Acceptor {
  public:
    virtual ~Acceptor() = default;

    // One call at a time: the accept loop waits for each connection before asking for the next.
    virtual boost::asio::awaitable<vesk::expected<Accepted, IoError>> accept() = 0;
    virtual std::uint16_t local_port() const = 0;
};

}  // namespace vesk::transport
