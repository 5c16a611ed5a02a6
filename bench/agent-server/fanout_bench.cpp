// Sixteen paired phones on one agent over loopback TLS: how long a hub event takes to reach all of
// them, and how much memory each idle connection costs.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/events.hpp>
#include <vesk/agent/server.hpp>
#include <vesk/client/session.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/session/tls_stream.hpp>
#include <vesk/transport/lan_acceptor.hpp>
#include <vesk/transport/lan_connector.hpp>

#include "hub_test_access.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace vesk;

namespace {

// Also the number of resolutions one event must produce, and the divisor of the memory figures.
constexpr int PHONES = 16;

// Callbacks that do nothing: the phones are put into the trust directly, so the benchmark has no
// use for pairing or connection news.
class NoEvents final : public agent::AgentEvents {
  public:
    void device_paired(session::PairedDevice) override {}
    void device_connected(std::string) override {}
    void device_disconnected(std::string) override {}
    void pairing_closed() override {}
};

// Counts the resolutions that reached the phones.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    // Never reset, so waiters ask for a running total and not for the number of the current event.
    long count = 0;

    void add() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    void wait_for(long n) {
        // The condition is tested before sleeping, so arrivals counted before the wait starts are
        // not missed.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
};

// The reader is taken by value and so lives in the coroutine's frame. Arrivals is a reference and
// must outlive the coroutine, which ends at the first failed read.
asio::awaitable<void> read_all(client::SessionReader reader, Arrivals& arrivals) {
    for (;;) {
        auto message = co_await reader.read();
        if (!message)
            co_return;
        // Other messages, such as the initial state, are read and dropped, so they do not pile up
        // ahead of the resolutions.
        if (message->is<proto::AgentMessage::ApprovalResolved>())
            arrivals.add();
    }
}

std::size_t heap_in_use() {
    // Counts allocated chunks; blocks that malloc maps separately are reported in another field.
    return mallinfo2().uordblks;
}

// The heap that 16 idle pinned TLS connections take with nothing of the protocol on them: what
// OpenSSL and the sockets cost by themselves, both ends in this process.
double bare_tls_heap_per_pair(runtime::Runtime& runtime, const session::Identity& mac,
                              const std::vector<session::Identity>& phones,
                              const std::shared_ptr<session::AgentTrust>& trust) {
    // Port 0 lets the system choose a free port, which is read back below.
    asio::ip::tcp::acceptor listener(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = listener.local_endpoint().port();
    auto server_tls = session::server_config(mac, trust).value();
    std::vector<std::unique_ptr<session::TlsStream>> ends;
    // Taken after the listener and the server's configuration exist, so that their cost is not
    // charged to the connections.
    const std::size_t before = heap_in_use();
    for (const auto& phone : phones) {
        auto client_tls = session::client_config(phone, mac.spki).value();
        asio::ip::tcp::socket client_socket(runtime.executor());
        // On one thread this can come before accept: the kernel completes the connection in the
        // listen queue.
        client_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        auto server = std::make_unique<session::TlsStream>(
            session::server_stream(listener.accept(), server_tls));
        auto client = std::make_unique<session::TlsStream>(
            session::client_stream(std::move(client_socket), client_tls));
        // Both handshakes block until the other side answers, so one needs its own thread. It must
        // be joined before the streams are moved, as the lambda refers to the local pointer.
        std::thread server_side([&] { server->handshake(asio::ssl::stream_base::server); });
        client->handshake(asio::ssl::stream_base::client);
        server_side.join();
        ends.push_back(std::move(server));
        ends.push_back(std::move(client));
    }
    // All streams are still held in ends here, so both sides of every connection are counted.
    return static_cast<double>(heap_in_use() - before) / static_cast<double>(phones.size());
}

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line such as "VmRSS:    5120 kB", substr drops the label, stoul skips the blanks
        // and stops before the unit, and the result is 5120 * 1024 = 5242880 bytes.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

void FanOutToSixteenPhones(benchmark::State& state) {
    auto runtime = std::move(runtime::Runtime::start().value());
    const auto mac = session::Identity::generate().value();
    auto trust = std::make_shared<session::AgentTrust>();
    auto hub = std::make_shared<agent::claude::AgentHub>(std::nullopt);
    runtime::Watch<std::optional<proto::SystemMetrics>> metrics(std::nullopt);

    asio::ip::tcp::acceptor listener(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = listener.local_endpoint().port();
    auto served =
        agent::serve(runtime, std::make_shared<transport::LanAcceptor>(std::move(listener), port),
                     mac, trust, "Mac", "1.0", std::make_shared<NoEvents>(),
                     {metrics.subscribe(), hub, nullptr, nullptr}, {});

    std::vector<session::Identity> phones;
    for (int i = 0; i < PHONES; ++i) {
        phones.push_back(session::Identity::generate().value());
        // Done before the phone connects, through the trust object that the running server was
        // given. In the other direction the phone is given the agent's spki.
        trust->add_paired({phones.back().spki, "phone " + std::to_string(i)});
    }

    // The server, the identities and the trust entries already exist, so the difference covers the
    // connections and what they bring with them.
    const std::size_t heap_before = heap_in_use();
    const std::size_t rss_before = resident_bytes();
    Arrivals arrivals;
    // Holds the sending halves for the whole run; the receiving halves move into the read_all
    // coroutines.
    std::vector<client::SessionWriter> writers;
    const transport::LanConnector connector(5s);
    for (const auto& phone : phones) {
        client::ConnectOptions options{{{"127.0.0.1", port}}, phone, mac.spki, "p", "1", {}};
        auto up = runtime.block_on(client::Session::connect(connector, std::move(options)));
        if (!up) {
            state.SkipWithError(up.error().message().c_str());
            return;
        }
        writers.push_back(std::move(up->session.writer));
        runtime.spawn(read_all(std::move(up->session.reader), arrivals));
    }
    std::this_thread::sleep_for(200ms);  // every session has sent its initial state
    const double heap_per_pair = static_cast<double>(heap_in_use() - heap_before) / PHONES;
    state.counters["heap_per_connection_pair"] = heap_per_pair;
    // Counts whole pages and includes memory that malloc keeps after a free, so it need not agree
    // with the heap figure.
    state.counters["rss_per_connection_pair"] =
        static_cast<double>(resident_bytes() - rss_before) / PHONES;
    // Both ends are in this process; what the protocol adds beyond bare TLS is an upper bound of
    // what one idle connection costs the agent beyond OpenSSL's own buffers.
    state.counters["beyond_bare_tls_per_pair"] =
        heap_per_pair - bare_tls_heap_per_pair(runtime, mac, phones, trust);

    // Total over all events so far: the third iteration waits for 48.
    long expected = 0;
    int id = 0;
    for (auto _ : state) {
        // Preparing the request is left out of the measured time.
        state.PauseTiming();
        const std::string request = std::to_string(++id);
        auto [reply, waiting] = runtime::oneshot<agent::claude::HookReply>();
        {
            // The inner scope gives the lock back before finish is called on the same hub.
            auto maps = agent::claude::AgentHubTestAccess::lock(*hub);
            maps->pending.emplace(
                request,
                agent::claude::Pending{
                    {request, "s", "Bash", "t", "d", 0, {}}, std::nullopt, std::move(reply)});
        }
        expected += PHONES;
        state.ResumeTiming();
        hub->finish(request, std::nullopt, proto::ApprovalOutcome::expired);
        // The time ends when the last phone has counted the message, not when the hub has sent it.
        arrivals.wait_for(expected);
    }
    writers.clear();
    served->stop();
    // Stopped and joined before the locals go, since the readers hold a reference to arrivals.
    runtime.stop();
    runtime.join();
}

// Real time, because this thread mostly sleeps in wait_for while others do the work; its CPU time
// would show little of the delay.
BENCHMARK(FanOutToSixteenPhones)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
