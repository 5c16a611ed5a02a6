#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vesk/transport/lan_acceptor.hpp>

#include "listener.hpp"
#include "run.hpp"

namespace vesk::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run;

// Port 0 makes the system pick a free port, so tests running side by side do not collide; read the
// real one from local_port().
const tcp::endpoint kLoopbackAnyPort(asio::ip::address_v4::loopback(), 0);

TEST(LanAcceptor, AcceptsWithNagleOffAndNamesThePeer) {
    asio::io_context io;
    auto acceptor = listen_on(io.get_executor(), kLoopbackAnyPort);
    ASSERT_TRUE(acceptor) << acceptor.error().message();
    const std::uint16_t port = (*acceptor)->local_port();
    ASSERT_NE(port, 0);

    tcp::socket client(io);
    // This blocking connect returns before accept is called: the kernel completes the handshake
    // and queues the connection in the listener's backlog. The two bytes written next wait in the
    // socket's buffer.
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(client, asio::buffer("hi", 2));

    auto accepted = run(io, (*acceptor)->accept());
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->peer, "127.0.0.1:" + std::to_string(client.local_endpoint().port()));
    tcp::no_delay no_delay;
    accepted->stream.get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
    char received[2];
    asio::read(accepted->stream, asio::buffer(received));
    EXPECT_EQ(std::string(received, 2), "hi");
}

TEST(LanAcceptor, PortAlreadyListenedOnIsTheSystemsAddressInUse) {
    asio::io_context io;
    auto first = listen_on(io.get_executor(), kLoopbackAnyPort);
    ASSERT_TRUE(first);
    const tcp::endpoint taken(asio::ip::address_v4::loopback(), (*first)->local_port());
    // `first` must still be alive here, since its listening socket is what occupies the port. The
    // address reuse that listen_on sets does not lift that conflict.
    const auto second = listen_on(io.get_executor(), taken);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), IoError::Kind::Os);
    EXPECT_EQ(second.error().code(), asio::error::address_in_use);
}

TEST(LanAcceptor, AnAbandonedAcceptLeavesTheListenerUsable) {
    asio::io_context io;
    auto acceptor = *listen_on(io.get_executor(), kLoopbackAnyPort);
    const auto abandoned = run(io, [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(io, 10ms);
        // No client has connected yet, so the timer wins after 10 ms and operator|| cancels the
        // pending accept. Index 1 is the timer.
        const auto winner = co_await (acceptor->accept() || timer.async_wait(asio::use_awaitable));
        co_return winner.index();
    }());
    EXPECT_EQ(abandoned, 1u);

    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), acceptor->local_port()));
    const auto accepted = run(io, acceptor->accept());
    EXPECT_TRUE(accepted) << accepted.error().message();
}

}  // namespace
}  // namespace vesk::transport
