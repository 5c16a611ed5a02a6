#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <vesk/runtime/blocking_job.hpp>

namespace vesk::agent {

namespace detail {
struct SamplerControl;
}  // namespace detail

// How a sampling loop paces itself: its sleep between cycles, and, when it measures only for
// phones, whether one is connected and the wait for one while none is. The waits return true when
// the thread is to stop.
struct SamplerPace {
    std::function<bool(std::chrono::milliseconds)> sleep;
    // Without these, a phone always counts as connected.
    std::function<bool()> phone_connected = nullptr;
    std::function<bool()> wait_for_phone = nullptr;

    bool phone_is_connected() const { return !phone_connected || phone_connected(); }
};

// A sampling loop running on a thread of the runtime's blocking pool: the metrics thread or the
// sampler thread. Stopping it, or destroying the handle, ends the loop at once when it sleeps or
// waits for a phone, else once the cycle it is in is over; waiting then tells when the thread is
// back in the pool.
class SamplerThread {
  public:
    // As spawn_system_sampler and spawn_extra_sampler make it.
    SamplerThread(std::shared_ptr<detail::SamplerControl> control, runtime::BlockingJob<void> job);
    SamplerThread(SamplerThread&&) noexcept;
    SamplerThread& operator=(SamplerThread&&) noexcept;
    ~SamplerThread();

    void stop();

    // Completes when the thread has ended. Once only.
    boost::asio::awaitable<runtime::BlockingJob<void>::Result> wait();

  private:
    std::shared_ptr<detail::SamplerControl> control_;
    runtime::BlockingJob<void> job_;
};

}  // namespace vesk::agent
