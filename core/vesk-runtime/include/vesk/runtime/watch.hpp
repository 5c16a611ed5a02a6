#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <vesk/runtime/channel_end.hpp>
#include <vesk/runtime/received.hpp>
#include <vesk/runtime/wait.hpp>

namespace vesk::runtime {

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::make_shared<const T>(std::move(initial))) {}

    std::mutex mutex;
    // Shared, so that readers hold the value without holding the lock or copying it.
    std::shared_ptr<const T> value;
    std::uint64_t version = 0;
    std::size_t receivers = 0;
    bool closed = false;
    WaitList waiters;
};

}  // namespace detail

template <class T>
class Watch;

// A reader of a Watch with its own mark of the last value seen. Copies keep the mark of the
// original. Used by one task at a time.
template <class T>
class WatchReceiver final : public detail::ChannelEnd<WatchReceiver<T>, detail::WatchState<T>> {
    using State = detail::WatchState<T>;
    using End = detail::ChannelEnd<WatchReceiver, State>;

  public:
    using Received = std::variant<std::shared_ptr<const T>, Closed>;

    WatchReceiver(const WatchReceiver& other) : End(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
            seen_ = other.seen_;
        }
    }
    WatchReceiver(WatchReceiver&& other) noexcept = default;
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        std::swap(state_, other.state_);
        std::swap(seen_, other.seen_);
        return *this;
    }

    // The current value; the seen mark stays.
    std::shared_ptr<const T> borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // The current value, now marked as seen.
    std::shared_ptr<const T> borrow_and_update() {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
        return state_->value;
    }

    // The current value, marked as seen, when one was published after the last one seen; Closed
    // when the sender is gone and nothing unseen is left; nothing otherwise.
    std::optional<Received> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (seen_ != state_->version) {
            seen_ = state_->version;
            return std::optional<Received>(std::in_place, state_->value);
        }
        if (state_->closed) {
            return std::optional<Received>(std::in_place, Closed{});
        }
        return std::nullopt;
    }

    asio::awaitable<Received> receive() { return detail::receive(*this); }

    // Completes when a value was published after the last one seen, or the sender is gone;
    // marks nothing as seen.
    asio::awaitable<void> wait_ready() { return detail::wait_ready(*this); }

  private:
    friend class Watch<T>;
    friend End;
    friend detail::ChannelShare<WatchReceiver, State>;
    using End::state_;

    WatchReceiver(std::shared_ptr<State> state, std::uint64_t seen)
        : End(std::move(state)), seen_(seen) {}

    bool ready(const State& state) const { return seen_ != state.version || state.closed; }
    static detail::WaitList& waiters(State& state) { return state.waiters; }
    static void leave(State& state) noexcept { --state.receivers; }

    std::uint64_t seen_ = 0;
};

// The sending side of a latest-value channel: it holds one value, and each publication replaces
// it and wakes every receiver, even when the new value equals the old one. Receivers that fall
// behind see only the latest value. Dropping the sender closes the channel.
template <class T>
class Watch : public detail::ChannelShare<Watch<T>, detail::WatchState<T>> {
    using State = detail::WatchState<T>;
    using Share = detail::ChannelShare<Watch, State>;

  public:
    explicit Watch(T initial = T{}) : Share(std::make_shared<State>(std::move(initial))) {}

    void send(T value) {
        // Built before taking the lock: receivers on other threads only wait for the swap.
        auto next = std::make_shared<const T>(std::move(value));
        std::shared_ptr<const T> previous;
        detail::Wakes wakes;
        std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->value, std::move(next));
        ++state_->version;
        wakes = state_->waiters.wake_all();
    }

    // A receiver for which the current value counts as seen.
    WatchReceiver<T> subscribe() {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return WatchReceiver<T>(state_, state_->version);
    }

    // False once every receiver, copies included, is gone.
    bool has_receivers() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers > 0;
    }

    std::shared_ptr<const T> borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

  private:
    friend Share;
    using Share::state_;

    static detail::Wakes leave(State& state) noexcept { return detail::close(state); }
};

}  // namespace vesk::runtime
