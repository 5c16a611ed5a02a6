#pragma once

#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vesk/expected.hpp>
#include <vesk/transport/byte_stream.hpp>
#include <vesk/transport/io_error.hpp>

namespace vesk::transport {

// Tries `endpoints` one after the other; the first that connects wins and gets TCP_NODELAY.
// Fails with the last endpoint's error, or "could not resolve to any address" for none. The
// stream is bound to `executor`. No time limit of its own: the caller's cancellation ends it.
boost::asio::awaitable<vesk::expected<ByteStream, IoError>> connect_first(
    boost::asio::any_io_executor executor, std::vector<boost::asio::ip::tcp::endpoint> endpoints);

}  // namespace vesk::transport
