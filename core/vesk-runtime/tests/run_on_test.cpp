#include <vesk/runtime/run_on.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::settle;

asio::awaitable<int> seven_after_a_turn() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 7;
}

asio::awaitable<int> seven_after_an_hour() {
    asio::steady_timer hour(co_await asio::this_coro::executor, 1h);
    co_await hour.async_wait(asio::use_awaitable);
    co_return 7;
}

TEST(RunOn, GivesTheResultAndPassesOnTheCallersCancellation) {
    asio::io_context context;
    auto strand = asio::make_strand(context);
    int result = 0;
    bool cut_short = false;
    asio::co_spawn(
        asio::make_strand(context),
        [&]() -> asio::awaitable<void> {
            result = co_await run_on(strand, seven_after_a_turn());
            // Were the cancellation lost, the loser would hold the caller for an hour.
            auto work = run_on(strand, seven_after_an_hour());
            auto other = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            cut_short = (co_await (std::move(work) || std::move(other))).index() == 1;
        },
        asio::detached);
    settle(context);
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(cut_short);
}

// The work completes on its strand while the caller, on another thread, is being cancelled: the
// cancellation may reach the work's side after the completion. Thousands of rounds on four
// threads make that happen many times over.
TEST(RunOn, ACancellationThatCrossesTheCompletionIsHarmless) {
    asio::io_context context;
    auto strand = asio::make_strand(context);
    constexpr int rounds = 5000;
    std::atomic<int> finished = 0;
    asio::co_spawn(
        asio::make_strand(context),
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < rounds; ++i) {
                auto work = run_on(strand, seven_after_a_turn());
                auto other = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                co_await (std::move(work) || std::move(other));
                ++finished;
            }
        },
        asio::detached);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { context.run(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(finished, rounds);
}

}  // namespace
}  // namespace vesk::runtime
