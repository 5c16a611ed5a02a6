#pragma once

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include <brindlex/runtime/clock.hpp>

namespace brindlex {

// A queue that runs work items one at a time, in the order they were submitted: a serial queue
// with a thread of its own, or the main queue.
class DispatchQueue {
  public:
    using Work = std::function<void()>;

    virtual ~DispatchQueue() = default;

    // Runs `work` later, after everything submitted before it.
    virtual void async(Work work) = 0;
    // Runs `work` on the queue and returns once it has run; an exception it throws reaches the
    // caller. On the main thread the main queue runs it at once; a serial queue must never be
    // asked from its own thread (that would wait for itself forever).
    virtual void sync(const Work& work) = 0;
    // Runs `work` once `delay` has passed.
    virtual void after(Clock::Duration delay, Work work) = 0;
    // True on the thread that runs this queue's work.
    virtual bool isCurrent() const = 0;

    // `sync` for work that returns a value.
    template <class F>
    std::invoke_result_t<F&> syncResult(F&& work) {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            sync(work);
        } else {
            std::optional<Result> result;
            sync([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

  protected:
    // `sync` from another thread: the work goes to the queue and the caller waits for it.
    void asyncAndWait(const Work& work) {
        std::promise<void> done;
        async([&] {
            try {
                work();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }
};

}  // namespace brindlex
