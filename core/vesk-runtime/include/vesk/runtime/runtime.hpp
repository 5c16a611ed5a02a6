#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <vesk/expected.hpp>
#include <vesk/runtime/blocking_job.hpp>
#include <vesk/runtime/error.hpp>
#include <vesk/runtime/oneshot.hpp>
#include <vesk/runtime/task.hpp>

namespace vesk::runtime {

struct RuntimeOptions {
    // Long-running jobs (the metrics and sampler loops) hold a thread each for their whole life,
    // so the pool grows instead of queueing; past this many threads jobs wait in line.
    std::size_t max_blocking_threads = 64;
    // A blocking thread with nothing to do ends after this long.
    std::chrono::milliseconds blocking_keep_alive{10'000};
};

// The core's runtime: an Asio io_context run by two worker threads, and a pool of threads for
// blocking work that grows while all of its threads are busy. Every thread is named "vesk-core".
//
// Tasks must never block a worker thread: file reading, calls into the app that may take long
// and sleeping loops go to spawn_blocking.
class Runtime {
  public:
    static expected<Runtime, RuntimeError> start(RuntimeOptions options = {});

    Runtime(Runtime&&) noexcept;
    Runtime& operator=(Runtime&&) noexcept;
    // Stops and joins.
    ~Runtime();

    // No task runs any more and blocking jobs still in line are dropped (their waiters get
    // job_cancelled); running blocking jobs go on. Suspended tasks are destroyed with the runtime.
    void stop();
    // Waits for the worker threads and for every blocking job to end: long-running jobs must
    // have ended by their own rule. After stop(); not from the runtime's own threads.
    void join();
    // For a runtime kept until the process ends, at exit: the workers stop at a handler boundary
    // and are waited for (a worker calling this is not), so no task runs while the process tears
    // down its static objects. Suspended tasks and blocking jobs are left as they are.
    void halt_workers();

    asio::any_io_executor executor() const;

    Task spawn(asio::awaitable<void> task);

    // Runs `fn` on the blocking pool at once; the returned job gives its result once `fn` and what
    // it captured are destroyed.
    template <class F>
    auto spawn_blocking(F&& fn) -> BlockingJob<std::invoke_result_t<std::decay_t<F>&>>;

    // Runs `task` on the runtime and blocks the calling thread until it ends, giving its result or
    // rethrowing its exception. Throws std::logic_error on a worker thread, which could wait for
    // itself, and on a stopped runtime.
    template <class T>
    T block_on(asio::awaitable<T> task);

    std::size_t blocking_thread_count() const;

  private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);

    void submit_blocking(detail::BlockingTask job);
    void block_on_void(asio::awaitable<void> task);

    std::unique_ptr<Impl> impl_;
};

namespace detail {

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

}  // namespace detail

template <class F>
auto Runtime::spawn_blocking(F&& fn) -> BlockingJob<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    static_assert(!std::is_reference_v<R>, "a blocking job returns its result by value");
    auto channel = oneshot<expected<R, RuntimeError>>();
    submit_blocking(
        detail::BlockingTask([fn = std::forward<F>(fn), done = std::move(channel.first)]() mutable {
            return [result = detail::run_catching<R>(fn), done = std::move(done)]() mutable {
                done.send(std::move(result));
            };
        }));
    return BlockingJob<R>(std::move(channel.second));
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
        block_on_void(std::move(task));
    } else {
        std::optional<T> result;
        block_on_void(detail::store_result(std::move(task), result));
        return std::move(*result);
    }
}

}  // namespace vesk::runtime
