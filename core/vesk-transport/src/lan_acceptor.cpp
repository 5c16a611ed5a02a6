/*
 * Opens a listening TCP socket and hands out its connections one at a time. Both bind overloads
 * only choose a local endpoint and go through listen_on, which makes the LanAcceptor once the
 * socket is listening. From then on each accept waits for one connection and returns its stream
 * with the peer's address as text. Failures come back as an IoError holding the system's code.
 */
#include "vesk/transport/lan_acceptor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "listener.hpp"

namespace vesk::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kBacklog = 128;

std::string peer_text(const tcp::endpoint& peer) {
    const auto address = peer.address();
    const std::string host =
        address.is_v4() ? address.to_string() : "[" + address.to_string() + "]";
    return host + ":" + std::to_string(peer.port());
}

}  // namespace

vesk::expected<std::shared_ptr<LanAcceptor>, IoError> listen_on(
    const asio::any_io_executor& executor, const tcp::endpoint& local) {
    // On any failure the listener's destructor closes the socket.
    tcp::acceptor listener(executor);
    boost::system::error_code error;
    listener.open(local.protocol(), error);
    // Each step runs only while `error` is clear, so the first failure is the one reported.
    if (!error) {
        // Has to precede bind to have an effect on it.
        listener.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        listener.bind(local, error);
    }
    if (!error) {
        listener.listen(kBacklog, error);
    }
    tcp::endpoint bound;
    if (!error) {
        // Asked of the socket because port 0 lets the system choose; `local` would still say 0.
        bound = listener.local_endpoint(error);
    }
    if (error) {
        return vesk::unexpected(IoError::os(error));
    }
    return std::make_shared<LanAcceptor>(std::move(listener), bound.port());
}

vesk::expected<std::shared_ptr<LanAcceptor>, IoError> LanAcceptor::bind(
    const asio::any_io_executor& executor, std::uint16_t port) {
    return listen_on(executor, tcp::endpoint(asio::ip::address_v4::any(), port));
}

vesk::expected<std::shared_ptr<LanAcceptor>, IoError> LanAcceptor::bind(
    const asio::any_io_executor& executor, const asio::ip::address& address, std::uint16_t port) {
    return listen_on(executor, tcp::endpoint(address, port));
}

asio::awaitable<vesk::expected<Accepted, IoError>> LanAcceptor::accept() {
    tcp::endpoint peer;
    auto [error, stream] =
        co_await listener_.async_accept(peer, asio::as_tuple(asio::use_awaitable));
    if (error) {
        co_return vesk::unexpected(IoError::os(error));
    }
    boost::system::error_code option_error;
    stream.set_option(tcp::no_delay(true), option_error);
    if (option_error) {
        // Returning here destroys `stream` and so closes this connection; the listener stays open
        // for the next accept.
        co_return vesk::unexpected(IoError::os(option_error));
    }
    co_return Accepted{std::move(stream), peer_text(peer)};
}

}  // namespace vesk::transport
