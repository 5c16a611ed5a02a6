#include "post.hpp"

#include <cstdint>
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <vesk/hook/interface.hpp>

#include "peer.hpp"

namespace hook {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using Request = http::request<http::span_body<const char>>;

// A control byte in the token would let it end the header line and start another.
bool valid_header_value(std::string_view value) {
    for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Every step reports its failure as a value: an exception per run would cost more than the
// exchange itself (the first throw has to index the unwind tables).
constexpr auto step = asio::as_tuple(asio::use_awaitable);

asio::awaitable<std::optional<std::string>> exchange(std::uint16_t port, const Request& request) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    if (auto [error] =
            co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, step);
        error) {
        co_return std::nullopt;
    }
    // Not a byte for a server of another user: hook.json may name the port of an app that is gone.
    if (!served_by_own_user(socket.native_handle())) {
        co_return std::nullopt;
    }
    if (auto [error, n] = co_await http::async_write(socket, request, step); error) {
        co_return std::nullopt;
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(MAX_REPLY);
    if (auto [error, n] = co_await http::async_read_header(socket, buffer, parser, step); error) {
        co_return std::nullopt;
    }
    const unsigned status = parser.get().result_int();
    if (status != 200 && status != 204) {
        co_return std::nullopt;
    }
    if (auto [error, n] = co_await http::async_read(socket, buffer, parser, step); error) {
        co_return std::nullopt;
    }
    co_return std::move(parser.get().body());
}

// One deadline for the whole exchange: a server that trickles its reply must not stretch it.
asio::awaitable<std::optional<std::string>> exchange_within(
    std::uint16_t port, const Request& request, std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto outcome = co_await (exchange(port, request) || timer.async_wait(step));
    if (outcome.index() != 0) {
        co_return std::nullopt;
    }
    co_return std::move(std::get<0>(outcome));
}

}  // namespace

std::optional<std::string> post(const Config& config, std::string_view path, std::string_view body,
                                std::chrono::steady_clock::time_point deadline) {
    if (!valid_header_value(config.token)) {
        return std::nullopt;
    }
    try {
        Request request(http::verb::post, path, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(config.port));
        request.set(vesk::hook::TOKEN_HEADER, config.token);
        request.set(http::field::content_type, "application/json");
        request.body() = {body.data(), body.size()};
        request.prepare_payload();

        asio::io_context context(1);
        std::optional<std::string> reply;
        asio::co_spawn(context, exchange_within(config.port, request, deadline),
                       [&reply](std::exception_ptr error, std::optional<std::string> result) {
                           if (!error) {
                               reply = std::move(result);
                           }
                       });
        context.run();
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace hook
