#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vesk/transport/acceptor.hpp>

namespace vesk::transport {

// A TCP listener on every IPv4 interface.
class LanAcceptor final : public Acceptor {
  public:
    // Listens on 0.0.0.0:`port` (0: a port the system chooses) with address reuse and a backlog
    // of 128, registered with `executor`. Fails with the system's error, leaving no socket open.
    static vesk::expected<std::shared_ptr<LanAcceptor>, IoError> bind(
        const boost::asio::any_io_executor& executor, std::uint16_t port);
    // The same on one address only.
    static vesk::expected<std::shared_ptr<LanAcceptor>, IoError> bind(
        const boost::asio::any_io_executor& executor, const boost::asio::ip::address& address,
        std::uint16_t port);

    // A listener that is already bound and listening; `port` is its bound port.
    LanAcceptor(boost::asio::ip::tcp::acceptor listener, std::uint16_t port)
        : listener_(std::move(listener)), port_(port) {}

    // The stream is bound to the listener's executor; its peer reads "192.168.1.20:52344". A
    // failed accept leaves the listener usable.
    boost::asio::awaitable<vesk::expected<Accepted, IoError>> accept() override;
    std::uint16_t local_port() const override { return port_; }

  private:
    boost::asio::ip::tcp::acceptor listener_;
    std::uint16_t port_;
};

}  // namespace vesk::transport
