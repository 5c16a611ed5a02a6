/*
 * Plays an HTTP server whose replies a test scripts down to the raw bytes and the way the
 * connection ends. One background thread runs the io_context: serve accepts and counts
 * connections, and handle reads and records a request before it passes the socket to the script.
 * The test's thread reads the counts and requests through a mutex. The functions that return a
 * Script supply the endings, and the response builders supply text for respond to send.
 */
#include "scripted_server.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace hook_test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
// Hands errors back as the first element of a tuple instead of throwing, so a client that hangs up
// is an ordinary result for the coroutines below.
constexpr auto step = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> until_hang_up(tcp::socket& socket) {
    char ignored[4096];
    for (;;) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(ignored), step);
        if (error) {
            co_return;
        }
    }
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

}  // namespace

std::string http_response(int status, std::string_view body) {
    return status_line(status) + "content-type: text/plain; charset=utf-8\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string chunked_response(int status, std::string_view body, std::size_t chunk_size) {
    std::string response = status_line(status) + "transfer-encoding: chunked\r\n\r\n";
    // "hello" in chunks of 2 goes out as 2 he, 2 ll, 1 o, each size in hex on its own line, and
    // then the closing 0 chunk. chunk_size has to be at least 1, or the loop would not advance.
    for (std::size_t at = 0; at < body.size(); at += chunk_size) {
        const std::string_view chunk = body.substr(at, chunk_size);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        response.append(size).append(chunk).append("\r\n");
    }
    return response + "0\r\n\r\n";
}

Script respond(std::string raw) {
    return [raw = std::move(raw)](tcp::socket& socket) -> asio::awaitable<void> {
        auto [error, n] = co_await asio::async_write(socket, asio::buffer(raw), step);
        if (!error) {
            boost::system::error_code ignored;
            // Ends the sending side, so the client sees the end of the stream after the reply, but
            // keeps the socket open until the client hangs up: closing with unread input could
            // reset the connection and lose the reply.
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_await until_hang_up(socket);
        }
    };
}

Script stay_silent() {
    return [](tcp::socket& socket) -> asio::awaitable<void> { co_await until_hang_up(socket); };
}

Script close_without_reply() {
    return [](tcp::socket& socket) -> asio::awaitable<void> {
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return;
    };
}

Script reset_connection() {
    return [](tcp::socket& socket) -> asio::awaitable<void> {
        boost::system::error_code ignored;
        // Lingering for zero seconds makes close drop the connection with a reset instead of the
        // usual orderly end.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return;
    };
}

Script trickle(std::string head, std::size_t count, std::shared_ptr<std::atomic<bool>> cut_off) {
    return [head = std::move(head), count,
            cut_off = std::move(cut_off)](tcp::socket& socket) -> asio::awaitable<void> {
        if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(head), step); error) {
            *cut_off = true;
            co_return;
        }
        asio::steady_timer timer(socket.get_executor());
        for (std::size_t i = 0; i < count; ++i) {
            timer.expires_after(std::chrono::milliseconds(100));
            co_await timer.async_wait(step);
            // A write can still succeed just after the client has gone, so the hang-up may show up
            // here one or more bytes late.
            if (auto [error, n] = co_await asio::async_write(socket, asio::buffer("x", 1), step);
                error) {
                *cut_off = true;
                co_return;
            }
        }
    };
}

// Port 0 lets the system pick a free port, which is read back for port(). The acceptor listens
// from here on, so a client can connect before the thread runs. serve is queued first, because run
// returns at once when it has no work.
ScriptedServer::ScriptedServer(Script script)
    : script_(std::move(script)),
      acceptor_(context_, {asio::ip::address_v4::loopback(), 0}),
      port_(acceptor_.local_endpoint().port()) {
    asio::co_spawn(context_, serve(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

ScriptedServer::~ScriptedServer() {
    // serve waits for connections without end, so run returns only when stopped. The join has to
    // finish before the members that the thread uses are destroyed.
    context_.stop();
    thread_.join();
}

std::vector<ReceivedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Polls every 5 ms and may return less than count once the 5 s are over, so the caller has to
// check the result.
int ScriptedServer::await_connections(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connections() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return connections();
}

asio::awaitable<void> ScriptedServer::serve() {
    for (;;) {
        auto [error, socket] = co_await acceptor_.async_accept(step);
        if (error) {
            co_return;
        }
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        // Each connection gets its own coroutine, so a script that stays silent does not hold up
        // the next accept.
        asio::co_spawn(context_, handle(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> ScriptedServer::handle(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // No limit of its own: the test looks at what the client sends.
    parser.body_limit(boost::none);
    // A connection that ends before a whole request has arrived is counted by serve but leaves no
    // entry in requests_.
    if (auto [error, n] = co_await http::async_read(socket, buffer, parser, step); error) {
        co_return;
    }
    const auto& request = parser.get();
    ReceivedRequest received;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    received.host = std::string(request[http::field::host]);
    received.content_type = std::string(request[http::field::content_type]);
    for (auto [field, end] = request.equal_range("x-vesk-token"); field != end; ++field) {
        received.tokens.emplace_back(field->value());
    }
    received.body = request.body();
    {
        // Recorded before the script runs, so a client that has seen any of the reply can rely on
        // its request being listed. The lock is released before the script's waits begin.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(received));
    }
    co_await script_(socket);
}

}  // namespace hook_test
