#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <vesk/expected.hpp>
#include <vesk/runtime/error.hpp>
#include <vesk/runtime/oneshot.hpp>

namespace vesk::runtime {

namespace detail {

// A move-only job for the blocking pool (std::function would need a copyable one), in two steps:
// run() does the work and releases what the work held, finish() then tells whoever waits. The
// pool counts its thread free in between, so that a caller who learns that the job ended and
// submits the next one finds that thread free rather than starting another: a loop that starts
// and joins long-running jobs keeps the same threads.
//
// `F` does the work and returns the completion, a callable that finish() calls.
class BlockingTask {
  public:
    template <class F>
    explicit BlockingTask(F fn) : impl_(std::make_unique<Impl<F>>(std::move(fn))) {}

    void run() { impl_->run(); }
    void finish() { impl_->finish(); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
        virtual void finish() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : work(std::move(f)) {}
        void run() override {
            completion.emplace((*work)());
            work.reset();
        }
        void finish() override {
            if (completion)
                (*completion)();
        }
        std::optional<F> work;
        std::optional<std::invoke_result_t<F&>> completion;
    };

    std::unique_ptr<Base> impl_;
};

template <class R, class F>
expected<R, RuntimeError> run_catching(F& fn) noexcept {
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else {
            return fn();
        }
    } catch (const std::exception& e) {
        return unexpected(RuntimeError::job_failed(e.what()));
    } catch (...) {
        return unexpected(RuntimeError::job_failed("unknown exception"));
    }
}

}  // namespace detail

// The handle of a job on the blocking pool. Dropping it does not stop the job.
template <class R>
class BlockingJob {
  public:
    using Result = expected<R, RuntimeError>;

    // The job's result, or why there is none: the job threw (job_failed), or it was dropped
    // before it ran because the runtime stopped (job_cancelled). Wait once; cancelling the wait
    // leaves the job running.
    asio::awaitable<Result> wait() {
        auto received = co_await done_.receive();
        if (auto* result = std::get_if<Result>(&received)) {
            co_return std::move(*result);
        }
        co_return Result(unexpected(RuntimeError::job_cancelled()));
    }

  private:
    friend class Runtime;
    explicit BlockingJob(OneShotReceiver<Result> done) : done_(std::move(done)) {}

    OneShotReceiver<Result> done_;
};

}  // namespace vesk::runtime
