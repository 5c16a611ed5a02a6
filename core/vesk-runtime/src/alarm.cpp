#include <vesk/runtime/alarm.hpp>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace vesk::runtime {

namespace {

using Clock = std::chrono::steady_clock;

int new_timer() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    return fd;
}

// The kernel timer's setting for `at`: the steady clock is CLOCK_MONOTONIC. A zero setting would
// stop the timer, so a moment at or before the clock's start is given as its first nanosecond.
itimerspec setting_for(Clock::time_point at) {
    itimerspec setting{};
    if (at == Clock::time_point::max()) {
        return setting;
    }
    const auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(at.time_since_epoch(), Clock::duration(1)));
    setting.it_value.tv_sec = static_cast<time_t>(since_start.count() / 1'000'000'000);
    setting.it_value.tv_nsec = static_cast<long>(since_start.count() % 1'000'000'000);
    return setting;
}

}  // namespace

struct Alarm::State {
    explicit State(const asio::any_io_executor& executor) : timer(executor, new_timer()) {}

    // Keeps one wait on the kernel timer going for as long as the alarm lives, so that no expiry
    // finds nobody waiting; each wakes whoever waits for the alarm.
    static void watch(std::shared_ptr<State> state) {
        State& s = *state;
        s.timer.async_wait(asio::posix::descriptor_base::wait_read,
                           [state = std::move(state)](const boost::system::error_code& ec) {
                               if (ec) {
                                   return;
                               }
                               // The next wait is in place before the read: the reactor hears
                               // of the timer going off only as an edge, and a moment that came
                               // between the read and the next wait would find no wait to end.
                               watch(state);
                               state->went_off();
                           });
    }

    void went_off() {
        // Nothing to read when the alarm was set again after the timer went off: the new moment
        // has not come.
        std::uint64_t expiries = 0;
        if (::read(timer.native_handle(), &expiries, sizeof expiries) != sizeof expiries) {
            return;
        }
        detail::Wakes wakes;
        std::lock_guard lock(mutex);
        wakes = waiters.wake_all();
    }

    asio::posix::stream_descriptor timer;
    std::mutex mutex;
    Clock::time_point at = Clock::time_point::max();
    detail::WaitList waiters;
};

Alarm::Alarm(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {
    State::watch(state_);
}

Alarm::~Alarm() {
    // Ends the wait on the kernel timer, which lets go of the state.
    boost::system::error_code ignored;
    state_->timer.close(ignored);
}

void Alarm::set(Clock::time_point at) {
    std::lock_guard lock(state_->mutex);
    state_->at = at;
    const itimerspec setting = setting_for(at);
    ::timerfd_settime(state_->timer.native_handle(), TFD_TIMER_ABSTIME, &setting, nullptr);
}

bool Alarm::poll_ready(detail::Waiter* w) {
    std::lock_guard lock(state_->mutex);
    if (Clock::now() >= state_->at) {
        return true;
    }
    if (w != nullptr) {
        state_->waiters.add(w);
    }
    return false;
}

void Alarm::forget(detail::Waiter& w) noexcept {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(&w);
}

}  // namespace vesk::runtime
