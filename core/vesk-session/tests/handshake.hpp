#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vesk/session/tls_stream.hpp>

namespace vesk::session::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What one end saw: a completed handshake (and, for the phone, the agent's first byte), or the
// text of the failure.
struct Outcome {
    bool ok = false;
    std::string failure;
    std::optional<std::string> peer;
    std::string address;  // the agent's: where the phone connects from
    std::optional<std::string> requested_name;
    bool resumable = false;  // the phone holds a session it could offer to skip a handshake
};

struct Handshake {
    Outcome agent;
    Outcome phone;
};

// The agent's end: accept, handshake, then one byte to the phone and wait for it to leave.
inline asio::awaitable<Outcome> agent_end(tcp::acceptor& acceptor, TlsConfig config) {
    Outcome out;
    auto [accept_error, socket] = co_await acceptor.async_accept(kTuple);
    if (accept_error) {
        out.failure = accept_error.message();
        co_return out;
    }
    auto stream = server_stream(std::move(socket), config);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (error) {
        out.failure = handshake_failure_text(stream, error);
        co_return out;
    }
    out.ok = true;
    out.peer = peer_spki(stream);
    out.address = peer_address(stream);
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        out.requested_name = name;
    }
    co_await asio::async_write(stream, asio::buffer("!", 1), kTuple);
    char byte;
    co_await stream.async_read_some(asio::buffer(&byte, 1), kTuple);
    co_return out;
}

// The phone's end, connecting from the loopback address `from`. In TLS 1.3 the agent judges the
// phone's certificate only after the phone's own handshake has finished, so the phone counts as
// admitted once it reads the agent's byte.
inline asio::awaitable<Outcome> phone_end(tcp::endpoint agent, TlsConfig config, std::string from) {
    Outcome out;
    tcp::socket socket(co_await asio::this_coro::executor,
                       tcp::endpoint(asio::ip::make_address(from), 0));
    auto [connect_error] = co_await socket.async_connect(agent, kTuple);
    if (connect_error) {
        out.failure = connect_error.message();
        co_return out;
    }
    auto stream = client_stream(std::move(socket), config);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (error) {
        out.failure = handshake_failure_text(stream, error);
        co_return out;
    }
    out.peer = peer_spki(stream);
    char byte;
    auto [read_error, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), kTuple);
    const SSL_SESSION* session = SSL_get_session(stream.native_handle());
    out.resumable = session != nullptr && SSL_SESSION_is_resumable(session) == 1;
    if (read_error) {
        out.failure = read_error.message();
        co_return out;
    }
    out.ok = true;
    co_return out;
}

inline asio::awaitable<Handshake> handshake_pair(TlsConfig agent, TlsConfig phone,
                                                 std::string from = "127.0.0.1") {
    tcp::acceptor acceptor(co_await asio::this_coro::executor,
                           tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto endpoint = acceptor.local_endpoint();
    auto agent_side = agent_end(acceptor, std::move(agent));
    auto phone_side = phone_end(endpoint, std::move(phone), std::move(from));
    auto [a, p] = co_await (std::move(agent_side) && std::move(phone_side));
    co_return Handshake{std::move(a), std::move(p)};
}

// One agent handshake on 127.0.0.1 against one phone handshake from `from`.
inline Handshake run_handshake(const TlsConfig& agent, const TlsConfig& phone,
                               const std::string& from = "127.0.0.1") {
    asio::io_context io;
    Handshake result;
    asio::co_spawn(io, handshake_pair(agent, phone, from), [&](std::exception_ptr e, Handshake h) {
        if (e) {
            std::rethrow_exception(e);
        }
        result = std::move(h);
    });
    io.run();
    return result;
}

}  // namespace vesk::session::testing
