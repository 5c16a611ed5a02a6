#pragma once

#include <exception>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace vesk::transport::testing {

namespace asio = boost::asio;

// Runs one coroutine on `io` until everything on it has finished, and returns its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    // Awaited inside a void coroutine: co_spawn itself needs a default-constructible result.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
            if (e) {
                std::rethrow_exception(e);
            }
        });
    io.run();
    io.restart();
    return std::move(*result);
}

}  // namespace vesk::transport::testing
