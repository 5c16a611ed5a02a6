#include <vesk/agent/delivery_gate.hpp>

namespace vesk::agent {

namespace {

// The gate whose pass this thread holds, if any.
thread_local const DeliveryGate* held_here = nullptr;

}  // namespace

DeliveryGate::Pass::~Pass() {
    if (gate_ != nullptr) {
        held_here = outer_;
        gate_->leave();
    }
}

DeliveryGate::Pass DeliveryGate::enter() {
    // One step both counts the pass and reads whether the gate is closed: close() either sees
    // this pass and waits for it, or this sees the gate closed.
    if ((state_.fetch_add(1, std::memory_order_acq_rel) & CLOSED) != 0) {
        leave();
        return {};
    }
    return Pass(this, std::exchange(held_here, this));
}

void DeliveryGate::leave() noexcept {
    if ((state_.fetch_sub(1, std::memory_order_acq_rel) & CLOSED) != 0) {
        // Under the lock, so that close() cannot miss the wake-up between its check and its wait.
        const std::lock_guard lock(mutex_);
        left_.notify_all();
    }
}

void DeliveryGate::close() {
    state_.fetch_or(CLOSED, std::memory_order_acq_rel);
    const std::uint64_t own = held_here == this ? 1 : 0;
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return (state_.load(std::memory_order_acquire) & ~CLOSED) <= own; });
}

}  // namespace vesk::agent
