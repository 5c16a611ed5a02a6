/*
 * Lets the holder of a sampling job ask it to end and await its result: stop() only signals
 * through the shared control and returns, while wait() yields the job's outcome.
 */
#include <vesk/agent/sampler_thread.hpp>

#include <utility>

#include "sampler_control.hpp"

namespace vesk::agent {

SamplerThread::SamplerThread(std::shared_ptr<detail::SamplerControl> control,
                             runtime::BlockingJob<void> job)
    : control_(std::move(control)), job_(std::move(job)) {}

SamplerThread::SamplerThread(SamplerThread&&) noexcept = default;

SamplerThread& SamplerThread::operator=(SamplerThread&& other) noexcept {
    if (this != &other) {
        stop();
        control_ = std::move(other.control_);
        job_ = std::move(other.job_);
    }
    return *this;
}

SamplerThread::~SamplerThread() {
    stop();
}

// A moved-from handle has no control left, so its destructor stops nothing.
void SamplerThread::stop() {
    if (control_) {
        control_->stop();
    }
}

boost::asio::awaitable<runtime::BlockingJob<void>::Result> SamplerThread::wait() {
    return job_.wait();
}

}  // namespace vesk::agent
