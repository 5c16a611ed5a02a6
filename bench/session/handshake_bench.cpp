// One full mutual TLS 1.3 handshake over loopback, agent configuration against phone
// configuration: TCP connect and accept, both handshakes with both pin checks, and the agent
// reading the phone's pin, as every phone connection pays it.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/session/tls.hpp>
#include <vesk/session/tls_stream.hpp>
#include <vesk/session/trust.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace vesk::session;

// Makes each awaited operation return its error code in a tuple rather than throw, so a failed
// accept, connect or handshake ends as a plain false.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<bool> agent_side(tcp::acceptor& acceptor, TlsConfig config) {
    auto [accept_error, socket] = co_await acceptor.async_accept(kTuple);
    if (accept_error) {
        co_return false;
    }
    auto stream = server_stream(std::move(socket), config);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // The pin can be read only once the handshake has delivered the phone's certificate, hence the
    // order of the two tests.
    co_return !error && peer_spki(stream).has_value();
}

asio::awaitable<bool> phone_side(tcp::endpoint agent, TlsConfig config) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connect_error] = co_await socket.async_connect(agent, kTuple);
    if (connect_error) {
        co_return false;
    }
    auto stream = client_stream(std::move(socket), config);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
    // In TLS 1.3 the client finishes before the server has checked its certificate, so true here
    // does not yet mean that the agent accepted the phone.
    co_return !error;
}

asio::awaitable<bool> one_handshake(tcp::acceptor& acceptor, TlsConfig agent, TlsConfig phone) {
    // Both sides must run at once on the one context: awaited in turn, the accept would wait for a
    // connect not yet begun.
    const auto [agent_ok, phone_ok] =
        co_await (agent_side(acceptor, agent) && phone_side(acceptor.local_endpoint(), phone));
    co_return agent_ok&& phone_ok;
}

void BM_PinnedTls13Handshake(benchmark::State& state) {
    auto agent = Identity::generate();
    auto phone = Identity::generate();
    if (!agent || !phone) {
        state.SkipWithError("identity generation failed");
        return;
    }
    // Each side pins the other's key: the agent through this list, the phone through its
    // configuration. Made before the loop, none of it is timed.
    auto trust =
        std::make_shared<AgentTrust>(std::vector<PairedDevice>{{phone->spki, "bench phone"}});
    auto agent_config = server_config(*agent, trust);
    auto phone_config = client_config(*phone, agent->spki);
    if (!agent_config || !phone_config) {
        state.SkipWithError("configuration failed");
        return;
    }
    asio::io_context io;
    // Port 0 lets the system pick a free port, which one_handshake reads back from the acceptor
    // for the phone.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    for (auto _ : state) {
        bool ok = false;
        // The handler may hold `ok` by reference because it runs inside io.run(), within the same
        // iteration.
        asio::co_spawn(io, one_handshake(acceptor, *agent_config, *phone_config),
                       [&](std::exception_ptr e, bool result) { ok = !e && result; });
        io.run();
        // Running out of work leaves the context stopped; without this the next run() would return
        // at once and `ok` would stay false.
        io.restart();
        if (!ok) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
}
BENCHMARK(BM_PinnedTls13Handshake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
