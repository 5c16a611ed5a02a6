#pragma once

// What every end of a channel shares: its hold on the channel's state, letting go of it exactly
// once, and the wait for something to take. The channels differ only in what ending their hold
// does and in when they are ready, which each end says for itself.

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <vesk/runtime/wait.hpp>

namespace vesk::runtime::detail {

// One end's share of a channel's state, which holds a `mutex`. Move-only; a moved-from end holds
// nothing. Ending the share (destruction, or an assignment over it) runs `Derived::leave(State&)`,
// where the end has one, once, under the channel's lock. What `leave` returns (items that nobody
// will take, the waiters it woke) is destroyed only after the lock is released: their destructors
// may run any code, even code of this channel.
template <class Derived, class State>
class ChannelShare {
  public:
    ChannelShare(ChannelShare&&) noexcept = default;
    ChannelShare& operator=(ChannelShare&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelShare() { release(); }

  protected:
    explicit ChannelShare(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

    void release() noexcept {
        if (!state_) {
            return;
        }
        if constexpr (!requires { Derived::leave(*state_); }) {
            // An end whose going changes nothing for the others.
        } else if constexpr (std::is_void_v<decltype(Derived::leave(*state_))>) {
            std::lock_guard lock(state_->mutex);
            Derived::leave(*state_);
        } else {
            [[maybe_unused]] const auto dropped = [this] {
                std::lock_guard lock(state_->mutex);
                return Derived::leave(*state_);
            }();
        }
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

// A share that `wait_any` can wait on. `Derived::ready(const State&)` tells, under the channel's
// lock, whether something can be taken; `Derived::waiters(State&)` is the list to wait on until
// then. An end that holds nothing is always ready: taking from it says what it has.
template <class Derived, class State>
class ChannelEnd : public Waitable, public ChannelShare<Derived, State> {
  protected:
    using ChannelShare<Derived, State>::ChannelShare;
    using ChannelShare<Derived, State>::state_;

  private:
    bool poll_ready(Waiter* w) final {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        if (static_cast<const Derived&>(*this).ready(*state_)) {
            return true;
        }
        if (w != nullptr) {
            Derived::waiters(*state_).add(w);
        }
        return false;
    }

    void forget(Waiter& w) noexcept final {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            Derived::waiters(*state_).remove(&w);
        }
    }
};

// The leave of a sending end whose going closes the channel for every receiver.
template <class State>
Wakes close(State& state) noexcept {
    state.closed = true;
    return state.waiters.wake_all();
}

// The receive of every receiver: what try_receive() gives, waiting until it gives something.
template <class Receiver>
asio::awaitable<typename Receiver::Received> receive(Receiver& receiver) {
    for (;;) {
        if (auto received = receiver.try_receive()) {
            co_return std::move(*received);
        }
        co_await wait_ready(receiver);
    }
}

}  // namespace vesk::runtime::detail
