#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vesk::agent {

// The road from one server's phones to the computer's services. Each call that a phone causes
// passes through it; stopping the server closes it and waits for the calls already on their way,
// so that once the stop has returned no phone of that server reaches the computer any more, also
// from work that is still winding down. One per server run: a later run's gate is a new one, so
// that nothing left over from an earlier run can slip through it.
//
// Only calls that return promptly hold a pass (see close()).
class DeliveryGate {
  public:
    // Held while one call is on its way; empty when the gate was closed. It belongs to the
    // thread that entered: never held across a coroutine's suspension. The gate outlives it.
    class Pass {
      public:
        Pass() = default;
        Pass(Pass&& other) noexcept
            : gate_(std::exchange(other.gate_, nullptr)),
              outer_(std::exchange(other.outer_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass();

        explicit operator bool() const { return gate_ != nullptr; }

      private:
        friend class DeliveryGate;
        Pass(DeliveryGate* gate, const DeliveryGate* outer) : gate_(gate), outer_(outer) {}

        DeliveryGate* gate_ = nullptr;
        // The gate whose pass this thread held before, put back when this one goes.
        const DeliveryGate* outer_ = nullptr;
    };

    DeliveryGate() = default;
    DeliveryGate(const DeliveryGate&) = delete;
    DeliveryGate& operator=(const DeliveryGate&) = delete;

    Pass enter();
    bool is_open() const { return (state_.load(std::memory_order_acquire) & CLOSED) == 0; }

    // Closes the gate for good and waits until every pass is given back, but for one that the
    // calling thread holds itself (a call that stops the server from inside), which it could
    // never see given back.
    //
    // So the passes must never wait for anything that the closing thread may be busy with: the
    // closing thread is usually the app's main thread, and a call that waited for it would wait
    // forever. The calls that hold passes come from the session loops, which the app answers at
    // once by handing the work to its own queue (its callback contract); a typed prompt, which
    // the app may type on its main thread, holds none and only checks is_open() right before it
    // is handed over.
    void close();

  private:
    // The top bit: closed; the others count the passes out.
    static constexpr std::uint64_t CLOSED = std::uint64_t{1} << 63;

    void leave() noexcept;

    std::atomic<std::uint64_t> state_{0};
    std::mutex mutex_;
    std::condition_variable left_;
};

}  // namespace vesk::agent
