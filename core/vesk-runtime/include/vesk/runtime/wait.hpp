#pragma once

// Waiting on several receivers at once without taking anything from them.
//
// A receive that loses a race (`a.receive() || b.receive()`, where both complete together) has
// already taken its item, and the operator discards it. Every receiver therefore also offers
// `wait_ready()`, which completes when something can be taken but takes nothing, and a
// non-waiting `try_receive()`. A loop over several sources waits with `wait_any` (or `||` of
// `wait_ready()`s and timers: cancelling them loses nothing) and then takes with `try_receive()`.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vesk::runtime {

namespace asio = boost::asio;

namespace detail {

class Waiter;
struct WaitableAccess;

// Wakes the coroutine waiting on `w`; callable from any thread, never runs it inline.
void wake(Waiter* w) noexcept;

// The waiters registered with one channel; guarded by that channel's lock.
class WaitList {
  public:
    void add(Waiter* w) {
        if (std::find(waiters_.begin(), waiters_.end(), w) == waiters_.end()) {
            waiters_.push_back(w);
        }
    }

    void remove(Waiter* w) noexcept { std::erase(waiters_, w); }

    // A woken waiter is dropped from the list: it polls again, and registers again, before it
    // sleeps the next time.
    void wake_all() noexcept {
        for (Waiter* w : waiters_) {
            wake(w);
        }
        waiters_.clear();
    }

  private:
    std::vector<Waiter*> waiters_;
};

}  // namespace detail

// A source that `wait_any` can wait on: every channel receiver is one.
class Waitable {
  protected:
    Waitable() = default;
    Waitable(const Waitable&) = default;
    Waitable& operator=(const Waitable&) = default;
    ~Waitable() = default;

  private:
    friend struct detail::WaitableAccess;

    // Under the channel's lock: true when something can be taken (an item, an unseen value, a
    // lag, the close). Otherwise registers `w`, when given, to be woken by the next change.
    virtual bool poll_ready(detail::Waiter* w) = 0;
    // Unregisters `w` if it is registered.
    virtual void forget(detail::Waiter& w) noexcept = 0;
};

// Completes when at least one of `sources` has something to take, or when `deadline` has passed,
// and tells which sources were ready then (one flag per entry; all false at the deadline). A null
// entry stands for an absent source and is never ready. Takes nothing: cancelling it loses
// nothing. The sources must outlive the wait, and only one task may take from each.
// GCC 12 rejects a braced list as the argument inside a coroutine ("array used as initializer"):
// build the vector first.
asio::awaitable<std::vector<bool>> wait_any(
    std::vector<Waitable*> sources,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The same sources waited on over and over, as a loop does on each pass: wait_any's behaviour,
// without its allocations on every wait. Used by one task; the sources must outlive it.
class WaitSet {
  public:
    explicit WaitSet(std::vector<Waitable*> sources);
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    ~WaitSet();

    // Puts another source, or none, at a place, for the next wait on.
    void set(std::size_t index, Waitable* source) { sources_[index] = source; }

    // Which sources have something to take now, one flag per place (false for none); takes
    // nothing.
    const std::vector<bool>& poll();
    // Completes once at least one source has something to take; ready() then tells which.
    // Cancelling it loses nothing.
    asio::awaitable<void> wait();
    // The flags of the latest poll or wait.
    const std::vector<bool>& ready() const { return ready_; }

  private:
    std::vector<Waitable*> sources_;
    std::vector<bool> ready_;
    // Made on the first wait that sleeps, on the waiting task's executor.
    std::shared_ptr<detail::Waiter> waiter_;
};

namespace detail {
asio::awaitable<void> wait_ready(Waitable& source);
}  // namespace detail

}  // namespace vesk::runtime
