// One hook event over loopback as the hook command posts it (a fresh connection per request, the
// same request line, headers and body), against two servers on the core runtime: the real hook
// server with its hub, and the floor, a minimal Beast server that answers 204 at once without
// looking at the request. The goal is a round trip within 1.2 times the floor's.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <vesk/agent/claude/hook_server.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/runtime/runtime.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace claude = vesk::agent::claude;
namespace json = vesk::proto::json;
namespace runtime = vesk::runtime;
using tcp = asio::ip::tcp;

// With as_tuple, a failed operation hands its error code back as the first element of the awaited
// result instead of throwing, so the coroutines below test it and end with a plain co_return.
constexpr auto step = asio::as_tuple(asio::use_awaitable);

// Claude Code's PostToolUse JSON for a small Write.
const std::string EVENT =
    R"({"session_id":"7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11",)"
    R"("transcript_path":"/home/dev/.claude/projects/-home-dev-src-webshop/)"
    R"(7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11.jsonl","cwd":"/home/dev/src/webshop",)"
    R"("permission_mode":"acceptEdits","hook_event_name":"PostToolUse","tool_name":"Write",)"
    R"("tool_input":{"file_path":"/home/dev/src/webshop/src/cart/discount.ts","content":)"
    R"("export function percentOff(total: number, percent: number): number {\n  return )"
    R"(Math.round(total * (100 - percent)) / 100;\n}\n"},"tool_response":{"type":"create",)"
    R"("filePath":"/home/dev/src/webshop/src/cart/discount.ts","content":"export function )"
    R"(percentOff(total: number, percent: number): number {\n  return Math.round(total * )"
    R"((100 - percent)) / 100;\n}\n","structuredPatch":[]},)"
    R"("tool_use_id":"toolu_01Hk8bqVt3wE7mZp2yXcRn4L"})";

// The floor: reads the request whole (closing on unread bytes would reset the connection) and
// answers 204.
asio::awaitable<void> floor_connection(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    auto [read_error, n] = co_await http::async_read(socket, buffer, parser, step);
    if (read_error)
        co_return;
    // 11 is HTTP/1.1, where a connection stays open by default. Each connection serves one request
    // here, so keep_alive(false) announces the close.
    http::response<http::empty_body> response(http::status::no_content, 11);
    response.keep_alive(false);
    co_await http::async_write(socket, response, step);
    boost::system::error_code ignored;
    // Ends the sending side once the response is written. An error is of no interest, as the
    // client may already have closed; the socket itself closes when this coroutine ends and its
    // parameter is destroyed.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The coroutine owns the acceptor, so the port stays open as long as its frame lives. The loop has
// no stop condition besides a failed accept.
asio::awaitable<void> floor_server(tcp::acceptor acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(step);
        if (error)
            co_return;
        // Calling floor_connection only creates the coroutine and moves the socket into it; it
        // starts running through co_spawn. Nothing waits for it, so the loop can accept the next
        // connection while this one is still being answered.
        auto connection = floor_connection(std::move(socket));
        asio::co_spawn(acceptor.get_executor(), std::move(connection), asio::detached);
    }
}

// One exchange the way the hook command makes it; false when it failed.
bool post_event(asio::io_context& io, std::uint16_t port, const std::string& token) {
    // The span body refers to the bytes of EVENT without copying them, which works because EVENT
    // lives as long as the program.
    http::request<http::span_body<const char>> request(http::verb::post, "/v1/event", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set("x-vesk-token", token);
    request.set(http::field::content_type, "application/json");
    request.body() = {EVENT.data(), EVENT.size()};
    // Sets Content-Length from the body's size, so it has to come after the body is assigned.
    request.prepare_payload();

    tcp::socket socket(io);
    boost::system::error_code error;
    // From here on each step runs only if the ones before it succeeded. The first error therefore
    // falls through to the return, and the socket closes on every path.
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    if (!error)
        http::write(socket, request, error);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    if (!error)
        http::read(socket, buffer, parser, error);
    // The status is looked at only after a complete read. Any answer other than 204 counts as a
    // failed exchange, so a server that rejects requests quickly can't pass for a fast one.
    return !error && parser.get().result_int() == 204;
}

// Measures the client's whole exchange: building the request, connecting, writing, reading and
// closing. Both benchmarks go through here, so the client's share of the time is the same and the
// difference lies in the servers.
void run_exchanges(benchmark::State& state, std::uint16_t port, const std::string& token) {
    // The context is never run, since the socket calls are synchronous; the socket just needs one
    // to be constructed. It is made once, outside the timed loop.
    asio::io_context io;
    for (auto _ : state) {
        if (!post_event(io, port, token)) {
            state.SkipWithError("the exchange failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EventRoundTrip_Floor(benchmark::State& state) {
    auto rt = runtime::Runtime::start();
    if (!rt) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    // Port 0 lets the system pick a free one. This constructor also binds and listens, so a client
    // can connect even before the accept loop has had its first turn.
    tcp::acceptor acceptor(rt->executor(), {asio::ip::address_v4::loopback(), 0});
    // Must be read before the acceptor is moved into the coroutine on the next line.
    const std::uint16_t port = acceptor.local_endpoint().port();
    runtime::Task task = rt->spawn(floor_server(std::move(acceptor)));
    // The floor doesn't check the token, so any text will do; it is sent to keep the header in the
    // request.
    run_exchanges(state, port, std::string(32, '0'));
    // The accept loop would not finish by itself, so it is aborted before the runtime is stopped
    // and joined.
    task.abort();
    rt->stop();
    rt->join();
}

void BM_EventRoundTrip_HookServer(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder. Within one
    // process the name repeats whenever the library calls this function again, so each finished
    // run removes the folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vesk-hook-server-bench-" + std::to_string(::getpid()));
    auto rt = runtime::Runtime::start();
    if (!rt) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    {
        // The inner scope makes the server's handle and this reference to the hub go away before
        // the runtime they were used with is stopped.
        auto hub = std::make_shared<claude::AgentHub>(std::nullopt);
        auto started = rt->block_on(claude::server::start(hub, dir / "hook.json"));
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        // The token comes from the file whose path was given to the server, while the port comes
        // from the handle. It is read once, before the timed loop.
        std::ifstream file(dir / "hook.json");
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        const auto config = json::parse(text);
        const std::string token = config->find("token")->as_string();
        run_exchanges(state, started->port(), token);
    }
    rt->stop();
    rt->join();
    std::filesystem::remove_all(dir);
}

// Much of a round trip is spent waiting for the server's threads, which this thread's CPU time
// would leave out, so wall-clock time decides the result and the number of iterations.
BENCHMARK(BM_EventRoundTrip_Floor)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EventRoundTrip_HookServer)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
