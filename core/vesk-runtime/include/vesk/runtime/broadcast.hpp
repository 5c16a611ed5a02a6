#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
struct BroadcastState {
    explicit BroadcastState(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

    // Sequence number one past the newest item.
    std::uint64_t tail() const { return head + items.size(); }

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;     // the newest `capacity` items at most
    std::uint64_t head = 0;  // sequence number of items.front()
    std::size_t receivers = 0;
    bool closed = false;
    WaitList waiters;
};

}  // namespace detail

template <class T>
class Broadcast;

// One subscriber's view of a Broadcast. Move-only; used by one task at a time.
template <class T>
class BroadcastReceiver final
    : public detail::ChannelEnd<BroadcastReceiver<T>, detail::BroadcastState<T>> {
    using State = detail::BroadcastState<T>;
    using End = detail::ChannelEnd<BroadcastReceiver, State>;

  public:
    using Received = std::variant<T, Lagged, Closed>;

    // The next item, the number missed when this receiver fell behind (the following call then
    // gives the oldest item kept), Closed once the sender is gone and everything was taken, or
    // nothing when none of these is there yet.
    std::optional<Received> try_receive() {
        if (!state_) {
            return std::optional<Received>(std::in_place, Closed{});
        }
        std::lock_guard lock(state_->mutex);
        if (next_ < state_->head) {
            const std::uint64_t missed = state_->head - next_;
            next_ = state_->head;
            return std::optional<Received>(std::in_place, Lagged{missed});
        }
        if (next_ < state_->tail()) {
            std::optional<Received> item(std::in_place, std::in_place_index<0>,
                                         state_->items[next_ - state_->head]);
            ++next_;
            return item;
        }
        if (state_->closed) {
            return std::optional<Received>(std::in_place, Closed{});
        }
        return std::nullopt;
    }

    asio::awaitable<Received> receive() { return detail::receive(*this); }

    // Completes when try_receive() would give something; takes nothing.
    asio::awaitable<void> wait_ready() { return detail::wait_ready(*this); }

  private:
    friend class Broadcast<T>;
    friend End;
    friend detail::ChannelShare<BroadcastReceiver, State>;
    using End::state_;

    BroadcastReceiver(std::shared_ptr<State> state, std::uint64_t next)
        : End(std::move(state)), next_(next) {}

    bool ready(const State& state) const { return next_ < state.tail() || state.closed; }
    static detail::WaitList& waiters(State& state) { return state.waiters; }
    static void leave(State& state) noexcept { --state.receivers; }

    std::uint64_t next_ = 0;  // sequence number of the next item to take
};

// The sending side of a broadcast channel: every receiver gets its own copy of each item sent
// after it subscribed. Sending never waits; a receiver that falls more than `capacity` items
// behind loses the oldest and is told how many. Dropping the sender closes the channel.
template <class T>
class Broadcast : public detail::ChannelShare<Broadcast<T>, detail::BroadcastState<T>> {
    using State = detail::BroadcastState<T>;
    using Share = detail::ChannelShare<Broadcast, State>;

  public:
    explicit Broadcast(std::size_t capacity) : Share(std::make_shared<State>(capacity)) {}

    void send(T item) {
        detail::Wakes wakes;
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        if (s.receivers == 0) {
            // Nobody can ever read it: a later subscriber starts after it.
            s.head = s.tail() + 1;
            s.items.clear();
            return;
        }
        s.items.push_back(std::move(item));
        if (s.items.size() > s.capacity) {
            s.items.pop_front();
            ++s.head;
        }
        wakes = s.waiters.wake_all();
    }

    // A receiver that sees the items sent from now on.
    BroadcastReceiver<T> subscribe() {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return BroadcastReceiver<T>(state_, state_->tail());
    }

  private:
    friend Share;
    using Share::state_;

    static detail::Wakes leave(State& state) noexcept { return detail::close(state); }
};

}  // namespace vesk::runtime
