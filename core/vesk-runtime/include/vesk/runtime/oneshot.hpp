#pragma once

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
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    WaitList waiters;
};

}  // namespace detail

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

// Sends at most one value. Move-only.
template <class T>
class OneShotSender : public detail::ChannelShare<OneShotSender<T>, detail::OneShotState<T>> {
    using State = detail::OneShotState<T>;
    using Share = detail::ChannelShare<OneShotSender, State>;

  public:
    // Delivers `value`; false, with the value dropped, when the receiver is gone or a value was
    // sent already.
    bool send(T value) {
        if (!state_) {
            return false;
        }
        bool delivered = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_alive) {
                state_->value.emplace(std::move(value));
                delivered = true;
            }
        }
        this->release();
        return delivered;
    }

    // True once the receiver is gone, or after the send.
    bool is_closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

  private:
    friend Share;
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
    using Share::state_;

    explicit OneShotSender(std::shared_ptr<State> state) : Share(std::move(state)) {}

    static detail::Wakes leave(State& state) noexcept {
        state.sender_alive = false;
        return state.waiters.wake_all();
    }
};

// Receives the one value, or Closed when the sender went without sending. Move-only.
template <class T>
class OneShotReceiver final
    : public detail::ChannelEnd<OneShotReceiver<T>, detail::OneShotState<T>> {
    using State = detail::OneShotState<T>;
    using End = detail::ChannelEnd<OneShotReceiver, State>;

  public:
    using Received = std::variant<T, Closed>;

    // The value, once; Closed when the sender is gone and no value is left; nothing while the
    // sender may still send.
    std::optional<Received> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
            std::optional<Received> value(std::in_place, std::in_place_index<0>,
                                          std::move(*state_->value));
            state_->value.reset();
            return value;
        }
        if (!state_->sender_alive) {
            return std::optional<Received>(std::in_place, Closed{});
        }
        return std::nullopt;
    }

    asio::awaitable<Received> receive() { return detail::receive(*this); }

    // Completes when try_receive() would give something; takes nothing.
    asio::awaitable<void> wait_ready() { return detail::wait_ready(*this); }

  private:
    friend End;
    friend detail::ChannelShare<OneShotReceiver, State>;
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
    using End::state_;

    explicit OneShotReceiver(std::shared_ptr<State> state) : End(std::move(state)) {}

    static bool ready(const State& state) { return state.value || !state.sender_alive; }
    static detail::WaitList& waiters(State& state) { return state.waiters; }
    static std::optional<T> leave(State& state) noexcept {
        state.receiver_alive = false;
        return std::exchange(state.value, std::nullopt);
    }
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace vesk::runtime
