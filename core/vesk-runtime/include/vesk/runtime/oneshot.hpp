#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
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
class OneShotSender {
  public:
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { release(); }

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
        release();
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
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();

    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}

    void release() noexcept {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
            state_->waiters.wake_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// Receives the one value, or Closed when the sender went without sending. Move-only.
template <class T>
class OneShotReceiver final : public Waitable {
  public:
    using Received = std::variant<T, Closed>;

    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotReceiver() { release(); }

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

    asio::awaitable<Received> receive() {
        for (;;) {
            if (auto received = try_receive()) {
                co_return std::move(*received);
            }
            co_await wait_ready();
        }
    }

    // Completes when try_receive() would give something; takes nothing.
    asio::awaitable<void> wait_ready() { return detail::wait_ready(*this); }

  private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();

    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}

    bool poll_ready(detail::Waiter* w) override {
        std::lock_guard lock(state_->mutex);
        if (state_->value || !state_->sender_alive) {
            return true;
        }
        if (w != nullptr) {
            state_->waiters.add(w);
        }
        return false;
    }

    void forget(detail::Waiter& w) noexcept override {
        std::lock_guard lock(state_->mutex);
        state_->waiters.remove(&w);
    }

    void release() noexcept {
        if (!state_) {
            return;
        }
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped = std::exchange(state_->value, std::nullopt);
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace vesk::runtime
