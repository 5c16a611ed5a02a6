#include "vesk/transport/lan_connector.hpp"

#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/runtime/run_on.hpp>

#include "attempts.hpp"

namespace vesk::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Resolved = vesk::expected<std::vector<tcp::endpoint>, IoError>;
using Connected = vesk::expected<ByteStream, IoError>;
// co_spawn, and so operator||, needs a result type that can be default-constructed.
using MaybeConnected = std::optional<Connected>;

asio::awaitable<Resolved> resolve(std::string host, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    // getaddrinfo cannot be interrupted. The lookup therefore runs on its own, its resolver and
    // its result kept alive by its completion handler, and this coroutine only waits for the
    // result: that wait is what the deadline cancels, leaving a stuck lookup to end unheard.
    using Channel =
        asio::experimental::channel<void(boost::system::error_code, std::vector<tcp::endpoint>)>;
    auto channel = std::make_shared<Channel>(executor, 1);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [channel, resolver](const boost::system::error_code& error,
                                                const tcp::resolver::results_type& results) {
                                std::vector<tcp::endpoint> endpoints;
                                for (const auto& entry : results) {
                                    endpoints.push_back(entry.endpoint());
                                }
                                channel->try_send(error, std::move(endpoints));
                            });
    auto [error, endpoints] = co_await channel->async_receive(kTuple);
    if (error) {
        co_return vesk::unexpected(IoError::os(error));
    }
    co_return std::move(endpoints);
}

asio::awaitable<MaybeConnected> attempt(asio::any_io_executor executor, Target target) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code not_literal;
    const auto literal = asio::ip::make_address(target.host, not_literal);
    // An empty host stays unresolved: the resolver would take it as "no host", this machine.
    if (!not_literal) {
        endpoints.emplace_back(literal, target.port);
    } else if (!target.host.empty()) {
        auto resolved = co_await resolve(std::move(target.host), target.port);
        if (!resolved) {
            co_return vesk::unexpected(resolved.error());
        }
        endpoints = std::move(*resolved);
    }
    co_return co_await connect_first(std::move(executor), std::move(endpoints));
}

asio::awaitable<MaybeConnected> attempt_until(asio::any_io_executor executor, Target target,
                                              std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto winner = co_await (attempt(std::move(executor), std::move(target)) ||
                            timer.async_wait(asio::use_awaitable));
    if (winner.index() == 1) {
        co_return vesk::unexpected(IoError::connect_timeout());
    }
    co_return std::move(std::get<0>(winner));
}

}  // namespace

asio::awaitable<vesk::expected<ByteStream, IoError>> connect_first(
    asio::any_io_executor executor, std::vector<tcp::endpoint> endpoints) {
    if (endpoints.empty()) {
        co_return vesk::unexpected(IoError::unresolved());
    }
    boost::system::error_code last;
    for (const auto& endpoint : endpoints) {
        ByteStream stream(executor);
        auto [error] = co_await stream.async_connect(endpoint, kTuple);
        if (error == asio::error::operation_aborted) {
            co_return vesk::unexpected(IoError::os(error));
        }
        if (error) {
            last = error;
            continue;
        }
        boost::system::error_code option_error;
        stream.set_option(tcp::no_delay(true), option_error);
        if (option_error) {
            co_return vesk::unexpected(IoError::os(option_error));
        }
        co_return std::move(stream);
    }
    co_return vesk::unexpected(IoError::os(last));
}

asio::awaitable<vesk::expected<ByteStream, IoError>> LanConnector::connect(Target target) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    const auto executor = co_await asio::this_coro::executor;
    // The attempt and the deadline race on a strand of their own: the loser is cancelled from
    // the winner's completion, and on a runtime with several threads that must not overlap
    // with the loser's own progress.
    auto connected = co_await runtime::run_on(asio::make_strand(executor),
                                              attempt_until(executor, std::move(target), deadline));
    co_return std::move(*connected);
}

}  // namespace vesk::transport
