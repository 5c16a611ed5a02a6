#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <thread>
#include <vesk/transport/lan_connector.hpp>

#include "attempts.hpp"
#include "run.hpp"

namespace vesk::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::run;

using Connected = vesk::expected<ByteStream, IoError>;

tcp::endpoint loopback(std::uint16_t port) {
    return tcp::endpoint(asio::ip::address_v4::loopback(), port);
}

// A port on which nothing listens, so a connection to it is refused at once.
std::uint16_t closed_port(asio::io_context& io) {
    // Port 0 lets the system pick a free port; the probe closes on return, after its number has
    // been read.
    tcp::acceptor probe(io, loopback(0));
    return probe.local_endpoint().port();
}

// A listener whose queue of pending connections is full: later connection attempts get no
// answer at all, like a host that has gone away. The fillers are plain non-blocking sockets,
// so that no operation of theirs keeps the test's io_context busy.
struct Unanswering {
    explicit Unanswering(asio::io_context& io) : listener(io) {
        listener.open(tcp::v4());
        listener.bind(loopback(0));
        // With a backlog of 0 Linux queues a single finished connection, so four fillers more than
        // fill it.
        listener.listen(0);
        const auto target = endpoint();
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, so connect returns at once even for the fillers that get no answer;
            // its result does not matter here.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, target.data(), static_cast<socklen_t>(target.size()));
            fillers.push_back(fd);
        }
    }
    ~Unanswering() {
        for (const int fd : fillers) {
            ::close(fd);
        }
    }
    tcp::endpoint endpoint() const { return listener.local_endpoint(); }

    tcp::acceptor listener;
    std::vector<int> fillers;
};

bool nagle_off(const ByteStream& stream) {
    tcp::no_delay option;
    stream.get_option(option);
    return option.value();
}

TEST(LanConnector, ConnectsByAddressOrNameWithNagleOff) {
    asio::io_context io;
    tcp::acceptor listener(io, loopback(0));
    const std::uint16_t port = listener.local_endpoint().port();
    // The listener has only the IPv4 address, so whatever else localhost resolves to, the stream
    // must end at 127.0.0.1.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Connected connected = run(io, LanConnector(5s).connect({host, port}));
        ASSERT_TRUE(connected) << connected.error().message();
        EXPECT_EQ(connected->remote_endpoint(), loopback(port));
        EXPECT_TRUE(nagle_off(*connected));
        // The connection already waits in the queue, so this blocking accept returns at once and
        // leaves the queue empty for the next host.
        listener.accept().close();
    }
}

TEST(LanConnector, RefusedConnectionIsTheSystemsError) {
    asio::io_context io;
    const Connected connected = run(io, LanConnector(5s).connect({"127.0.0.1", closed_port(io)}));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind(), IoError::Kind::Os);
    EXPECT_EQ(connected.error().code(), asio::error::connection_refused);
}

TEST(LanConnector, GivesUpAtTheDeadlineWhenNobodyAnswers) {
    asio::io_context io;
    Unanswering silent(io);
    const Connected connected =
        run(io, LanConnector(200ms).connect({"127.0.0.1", silent.endpoint().port()}));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), IoError::connect_timeout());
}

TEST(LanConnector, TriesAddressesInOrderUntilOneConnects) {
    asio::io_context io;
    tcp::acceptor listener(io, loopback(0));
    const auto live = listener.local_endpoint();
    const auto dead = loopback(closed_port(io));

    // The refused address comes first, so success proves that the second was tried. run restarts
    // the context, so the later calls can use it again.
    Connected second = run(io, connect_first(io.get_executor(), {dead, live}));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->remote_endpoint(), live);
    EXPECT_TRUE(nagle_off(*second));

    const Connected none_live = run(io, connect_first(io.get_executor(), {dead, dead}));
    ASSERT_FALSE(none_live);
    EXPECT_EQ(none_live.error().code(), asio::error::connection_refused);

    const Connected nothing = run(io, connect_first(io.get_executor(), {}));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), IoError::unresolved());
}

TEST(LanConnector, EmptyHostResolvesToNothingRatherThanToThisMachine) {
    asio::io_context io;
    // Listening on the requested port makes a fallback to the loopback address show up as a
    // successful connection.
    tcp::acceptor listener(io, loopback(0));
    const Connected connected =
        run(io, LanConnector(5s).connect({"", listener.local_endpoint().port()}));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), IoError::unresolved());
}

// Connects to a live and to a silent listener at once from a runtime with two threads: each
// ends as it should, the silent ones at their deadline, with nothing left running.
TEST(LanConnector, ManyConnectsAtOnceOnSeveralThreads) {
    asio::io_context io;
    tcp::acceptor listener(io, loopback(0));
    const std::uint16_t live = listener.local_endpoint().port();
    Unanswering silent(io);
    // The coroutines use the connector, the mutex and the counters by reference, so these must
    // outlive both calls of io.run.
    const LanConnector connector(300ms);

    std::mutex mutex;
    int connected = 0;
    int timed_out = 0;
    constexpr int kEach = 6;
    for (int i = 0; i < 2 * kEach; ++i) {
        // Even rounds go to the live port and odd ones to the silent port: 6 of each in 12.
        const std::uint16_t port = i % 2 == 0 ? live : silent.endpoint().port();
        asio::co_spawn(
            io,
            [&, port]() -> asio::awaitable<void> {
                // A named target: GCC 12 mishandles braced temporaries inside co_await.
                Target target{"127.0.0.1", port};
                const Connected result = co_await connector.connect(std::move(target));
                // Locked only after the await: either thread may resume the coroutine, and a mutex
                // must be unlocked by the thread that locked it.
                std::lock_guard lock(mutex);
                if (result) {
                    ++connected;
                } else if (result.error() == IoError::connect_timeout()) {
                    ++timed_out;
                }
            },
            [](std::exception_ptr e) { EXPECT_FALSE(e); });
    }
    std::thread second([&] { io.run(); });
    io.run();
    // After the join no coroutine can touch the counters, so they are read without the lock.
    second.join();
    EXPECT_EQ(connected, kEach);
    EXPECT_EQ(timed_out, kEach);
}

TEST(IoError, DisplayTexts) {
    struct Case {
        IoError error;
        std::string text;
    };
    // A system error has its number appended, a resolver error only its message. Those messages
    // are taken from the library because their wording depends on the platform.
    const Case cases[] = {
        {IoError::connect_timeout(), "connect timeout"},
        {IoError::unresolved(), "could not resolve to any address"},
        {IoError::os(asio::error::connection_refused),
         boost::system::error_code(asio::error::connection_refused).message() + " (os error " +
             std::to_string(ECONNREFUSED) + ")"},
        {IoError::os(asio::error::host_not_found),
         boost::system::error_code(asio::error::host_not_found).message()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
    EXPECT_EQ(IoError::connect_timeout().kind(), IoError::Kind::TimedOut);
    EXPECT_EQ(IoError::unresolved().kind(), IoError::Kind::InvalidInput);
}

}  // namespace
}  // namespace vesk::transport
