#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <vesk/runtime/wait.hpp>

namespace vesk::runtime {

// A moment that a task waits for among its other sources: ready from that moment on, until it is
// set again. Made for a deadline that a loop moves on every pass, mostly later. Asio's timers
// share one kernel timer per context, which keeps the moment of a cancelled wait when the next
// wait is not the context's earliest; the context then wakes at that moment for nothing. An alarm
// has a kernel timer of its own, and each setting replaces its moment there.
class Alarm final : public Waitable {
  public:
    // Not set: never ready until it is. `executor` runs the wait on the kernel timer; the alarm
    // is set and destroyed only from it, and it runs one thing at a time (a strand, or a context
    // run by one thread). Throws std::system_error when the kernel has no timer to give.
    explicit Alarm(const asio::any_io_executor& executor);
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    ~Alarm();

    // Ready from `at` on (at once, if it has passed), until set again.
    void set(std::chrono::steady_clock::time_point at);

  private:
    bool poll_ready(detail::Waiter* w) override;
    void forget(detail::Waiter& w) noexcept override;

    struct State;
    // Shared with the wait on the kernel timer, which may end after the alarm has gone.
    std::shared_ptr<State> state_;
};

}  // namespace vesk::runtime
