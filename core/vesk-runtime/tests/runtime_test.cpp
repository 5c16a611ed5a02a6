/*
 * Checks the runtime from start to stop: thread names, blocking jobs and their errors, a pool that
 * grows, keeps to its cap and shrinks again, and the limits of block_on. The usual path is
 * spawn_blocking, which runs a function on a pool thread, followed by block_on(job.wait()), which
 * brings its result or error back to the test thread. Latches and a promise hold jobs in a known
 * state where a check depends on what is running.
 */
#include <vesk/runtime/runtime.hpp>

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <vesk/runtime/oneshot.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::settle;
using testing::started;

std::string this_thread_name() {
    // Zeroed, so that a buffer left unwritten reads as an empty name.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

asio::awaitable<std::string> name_on_worker() {
    co_return this_thread_name();
}

TEST(Runtime, WorkerAndBlockingThreadsAreNamedVeskCore) {
    auto rt = started();
    EXPECT_EQ(rt.block_on(name_on_worker()), "vesk-core");
    auto job = rt.spawn_blocking([] { return this_thread_name(); });
    auto name = rt.block_on(job.wait());
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "vesk-core");
}

TEST(Runtime, BlockingJobGivesItsResultOrReportsItsFailure) {
    auto rt = started();
    auto value = rt.block_on(rt.spawn_blocking([] { return 7; }).wait());
    EXPECT_EQ(value, (expected<int, RuntimeError>(7)));

    auto done = rt.block_on(rt.spawn_blocking([] {}).wait());
    EXPECT_TRUE(done.has_value());

    struct Case {
        std::function<int()> fn;
        std::string message;
    };
    const Case failures[] = {
        {[]() -> int { throw std::runtime_error("transcript unreadable"); },
         "blocking job failed: transcript unreadable"},
        {[]() -> int { throw 42; }, "blocking job failed: unknown exception"},
    };
    // Text from what() is used for standard exceptions, while a thrown 42 has none and becomes
    // "unknown exception". Either way the failure comes back as a value and block_on does not
    // throw.
    for (const auto& c : failures) {
        auto result = rt.block_on(rt.spawn_blocking(c.fn).wait());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), RuntimeError::Kind::job_failed);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

// Each job waits until all of them run at once: with a pool that queued instead of growing,
// they would wait for each other forever.
TEST(Runtime, BlockingPoolGrowsWhileEveryThreadIsBusy) {
    constexpr int jobs = 12;
    auto rt = started();
    std::latch all_running(jobs);
    std::vector<BlockingJob<void>> running;
    for (int i = 0; i < jobs; ++i) {
        running.push_back(rt.spawn_blocking([&] { all_running.arrive_and_wait(); }));
    }
    for (auto& job : running) {
        EXPECT_TRUE(rt.block_on(job.wait()).has_value());
    }
    EXPECT_GE(rt.blocking_thread_count(), static_cast<std::size_t>(jobs));
}

TEST(Runtime, JobsBeyondTheCapWaitInLineAndIdleThreadsLeave) {
    auto rt =
        started({.max_blocking_threads = 2, .blocking_keep_alive = std::chrono::milliseconds(20)});
    std::vector<BlockingJob<int>> queued;
    for (int i = 0; i < 6; ++i) {
        queued.push_back(rt.spawn_blocking([i] { return i; }));
        // Checked after each submission, since that is when the pool might add a thread. With a
        // cap of 2, further jobs have to share those threads.
        EXPECT_LE(rt.blocking_thread_count(), 2u);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rt.block_on(queued[i].wait()), (expected<int, RuntimeError>(i)));
    }
    // Polls for about ten seconds at most, far beyond the 20 ms keep-alive, so a slow machine does
    // not fail the test.
    for (int tries = 0; rt.blocking_thread_count() > 0 && tries < 1000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rt.blocking_thread_count(), 0u);
    // And a new job starts a thread again.
    EXPECT_EQ(rt.block_on(rt.spawn_blocking([] { return 1; }).wait()),
              (expected<int, RuntimeError>(1)));
}

// What an agent's start and stop do with their long-running jobs: once the end of a job is heard,
// what it captured is released and its thread is free for the next job, also one that comes at
// once.
TEST(Runtime, AJobEndsWithItsCapturesAndFreesItsThreadForTheNext) {
    // Slow to let go, as a job's sampler readers are: heard of too early, the end would overlap it.
    struct Held {
        explicit Held(std::shared_ptr<int> v) : value(std::move(v)) {}
        Held(Held&&) noexcept = default;
        ~Held() {
            // A Held that was moved from has a null pointer and skips the sleep; only the last
            // owner is slow to go.
            if (value)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::shared_ptr<int> value;
    };
    auto rt = started();
    const auto value = std::make_shared<int>(7);
    for (int i = 0; i < 100; ++i) {
        auto job = rt.spawn_blocking([held = Held(value)] { return *held.value; });
        EXPECT_EQ(rt.block_on(job.wait()), (expected<int, RuntimeError>(7)));
        // Only the test's own pointer is left, so the job's function was destroyed before its end
        // was reported.
        EXPECT_EQ(value.use_count(), 1);
    }
    // The 100 jobs shared one thread. Had one arrived while the thread still counted as busy, the
    // pool would have grown.
    EXPECT_EQ(rt.blocking_thread_count(), 1u);
}

// Holds the job by reference, so the job has to outlive the coroutine.
asio::awaitable<void> collect(BlockingJob<int>& job,
                              std::optional<expected<int, RuntimeError>>* out) {
    out->emplace(co_await job.wait());
}

TEST(Runtime, StopCancelsQueuedJobsWhileTheRunningOneFinishes) {
    auto rt = started({.max_blocking_threads = 1});
    std::promise<void> gate;
    std::latch started_running(1);
    auto running = rt.spawn_blocking([&, open = gate.get_future()] {
        started_running.count_down();
        open.wait();
        return 1;
    });
    auto queued = rt.spawn_blocking([] { return 2; });
    // Makes sure the first job occupies the only thread; a stop that came earlier could find it
    // still queued.
    started_running.wait();

    // Stop comes before the gate opens, otherwise the freed thread could pick up the queued job
    // and run it. The gate opens before join, because the first job cannot finish without it.
    rt.stop();
    gate.set_value();
    rt.join();

    // The runtime no longer runs anything: collect both results on a context of our own.
    asio::io_context context;
    std::optional<expected<int, RuntimeError>> first;
    std::optional<expected<int, RuntimeError>> second;
    asio::co_spawn(context, collect(running, &first), asio::detached);
    asio::co_spawn(context, collect(queued, &second), asio::detached);
    settle(context);
    EXPECT_EQ(first, (expected<int, RuntimeError>(1)));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (expected<int, RuntimeError>(unexpected(RuntimeError::job_cancelled()))));
}

TEST(Runtime, BlockOnRethrowsAndRefusesToBlockAWorker) {
    auto rt = started();
    // The co_return is never reached but makes the lambda a coroutine. Without it the exception
    // would leave the lambda call itself, before block_on had begun.
    EXPECT_THROW(rt.block_on([]() -> asio::awaitable<int> {
        throw std::runtime_error("failed inside");
        co_return 0;
    }()),
                 std::runtime_error);

    auto [done, report] = oneshot<bool>();
    // Runtime and sender are passed as parameters, which the coroutine frame keeps. Captures would
    // live in the temporary lambda, which is gone once this statement ends.
    rt.spawn([](Runtime* rt, OneShotSender<bool> done) -> asio::awaitable<void> {
        bool refused = false;
        try {
            rt->block_on([]() -> asio::awaitable<void> { co_return; }());
        } catch (const std::logic_error&) {
            refused = true;
        }
        // The outcome travels back through the channel, as the exception was caught on the worker.
        done.send(refused);
        co_return;
    }(&rt, std::move(done)));
    EXPECT_EQ(rt.block_on(report.receive()), OneShotReceiver<bool>::Received(true));
}

}  // namespace
}  // namespace vesk::runtime
