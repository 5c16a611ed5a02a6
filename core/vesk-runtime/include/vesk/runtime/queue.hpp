#pragma once

#include <cstddef>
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
struct QueueState {
    explicit QueueState(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    WaitList receiver_waiters;  // wait for an item or the last sender to go
    WaitList sender_waiters;    // wait for room or the receiver to go
};

}  // namespace detail

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity);

// One of the sending sides of a bounded queue; copies are further senders.
template <class T>
class QueueSender {
  public:
    QueueSender(const QueueSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    QueueSender(QueueSender&& other) noexcept = default;
    QueueSender& operator=(QueueSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~QueueSender() {
        if (state_) {
            detail::Wakes wakes;
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                wakes = state_->receiver_waiters.wake_all();
            }
        }
    }

    // Queues `item`, waiting while the queue is full. False, with the item dropped, when the
    // receiver is gone. Cancelled while waiting, it queues nothing.
    asio::awaitable<bool> send(T item) {
        // The frame keeps its own reference: the sender object may move while this waits.
        auto state = state_;
        Room room(state);
        for (;;) {
            switch (try_push(*state, item)) {
                case Push::queued:
                    co_return true;
                case Push::closed:
                    co_return false;
                case Push::full:
                    break;
            }
            co_await detail::wait_ready(room);
        }
    }

    // Queues `item` without waiting. False, with the item dropped, when the queue is full or the
    // receiver is gone.
    bool try_send(T item) { return try_push(*state_, item) == Push::queued; }

  private:
    friend std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue<T>(std::size_t);

    enum class Push { queued, full, closed };

    // What a waiting sender waits on: room in the queue, or the receiver's end.
    class Room final : public detail::ChannelEnd<Room, detail::QueueState<T>> {
        using State = detail::QueueState<T>;
        using End = detail::ChannelEnd<Room, State>;

      public:
        explicit Room(std::shared_ptr<State> state) : End(std::move(state)) {}

      private:
        friend End;

        static bool ready(const State& state) {
            return !state.receiver_alive || state.items.size() < state.capacity;
        }
        static detail::WaitList& waiters(State& state) { return state.sender_waiters; }
    };

    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    static Push try_push(detail::QueueState<T>& state, T& item) {
        detail::Wakes wakes;
        std::lock_guard lock(state.mutex);
        if (!state.receiver_alive) {
            return Push::closed;
        }
        if (state.items.size() >= state.capacity) {
            return Push::full;
        }
        state.items.push_back(std::move(item));
        wakes = state.receiver_waiters.wake_all();
        return Push::queued;
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// The single receiving side of a bounded queue. Move-only.
template <class T>
class QueueReceiver final : public detail::ChannelEnd<QueueReceiver<T>, detail::QueueState<T>> {
    using State = detail::QueueState<T>;
    using End = detail::ChannelEnd<QueueReceiver, State>;

  public:
    using Received = std::variant<T, Closed>;

    // The oldest item; Closed once every sender is gone and the queue is empty; nothing when
    // the queue is empty but a sender remains.
    std::optional<Received> try_receive() {
        detail::Wakes wakes;
        std::lock_guard lock(state_->mutex);
        if (!state_->items.empty()) {
            std::optional<Received> item(std::in_place, std::in_place_index<0>,
                                         std::move(state_->items.front()));
            state_->items.pop_front();
            wakes = state_->sender_waiters.wake_all();
            return item;
        }
        if (state_->senders == 0) {
            return std::optional<Received>(std::in_place, Closed{});
        }
        return std::nullopt;
    }

    asio::awaitable<Received> receive() { return detail::receive(*this); }

    // Completes when try_receive() would give something; takes nothing.
    asio::awaitable<void> wait_ready() { return detail::wait_ready(*this); }

  private:
    friend End;
    friend detail::ChannelShare<QueueReceiver, State>;
    friend std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue<T>(std::size_t);
    using End::state_;

    explicit QueueReceiver(std::shared_ptr<State> state) : End(std::move(state)) {}

    static bool ready(const State& state) { return !state.items.empty() || state.senders == 0; }
    static detail::WaitList& waiters(State& state) { return state.receiver_waiters; }
    static std::pair<std::deque<T>, detail::Wakes> leave(State& state) noexcept {
        state.receiver_alive = false;
        std::deque<T> dropped;
        dropped.swap(state.items);
        return {std::move(dropped), state.sender_waiters.wake_all()};
    }
};

// A queue of at most `capacity` items (at least 1) with any number of senders and one receiver.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace vesk::runtime
