#include <brindlex/runtime/serial_queue.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <vesk/util/thread_name.hpp>

namespace brindlex {

// A timer's handler is released when the timer is cancelled; a fire under way keeps its own
// reference until it ends. A zero interval marks a timer that fires once.
struct Timer::State {
    State(Clock::Duration interval, DispatchQueue::Work handler)
        : interval(interval),
          handler(std::make_shared<const DispatchQueue::Work>(std::move(handler))) {}

    std::shared_ptr<const DispatchQueue::Work> current() const {
        std::lock_guard lock(mutex);
        return handler;
    }

    void cancel() {
        std::shared_ptr<const DispatchQueue::Work> released;
        std::lock_guard lock(mutex);
        released.swap(handler);
    }

    const Clock::Duration interval;
    mutable std::mutex mutex;
    std::shared_ptr<const DispatchQueue::Work> handler;
};

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Timer::cancel() {
    if (state_) {
        state_->cancel();
        state_.reset();
    }
}

namespace {

[[noreturn]] void misuse(const std::string& label, const char* what) {
    std::fprintf(stderr, "SerialQueue \"%s\": %s\n", label.c_str(), what);
    std::abort();
}

}  // namespace

SerialQueue::SerialQueue(std::string label, const Clock& clock)
    : label_(std::move(label)), clock_(clock) {
    clock_.watch(*this);
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        misuse(label_, "destroyed on its own thread");
    }
    clock_.unwatch(*this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        promoteDue(clock_.now());
        ready_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        misuse(label_, "sync called on its own thread");
    }
    asyncAndWait(work);
}

void SerialQueue::after(Clock::Duration delay, Work work) {
    schedule(clock_.now() + delay, Delayed{Clock::Duration::zero(), nullptr, std::move(work)});
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

Timer SerialQueue::timer(Clock::Duration firstFire, Clock::Duration interval,
                         Clock::Duration leeway, Work handler) {
    // A zero interval would fire without end at one instant.
    interval = std::max<Clock::Duration>(interval, std::chrono::milliseconds(1));
    auto state = std::make_shared<Timer::State>(interval, std::move(handler));
    schedule(clock_.now() + firstFire, Delayed{leeway, state, {}});
    return Timer(std::move(state));
}

Timer SerialQueue::once(Clock::Duration delay, Clock::Duration leeway, Work handler) {
    auto state = std::make_shared<Timer::State>(Clock::Duration::zero(), std::move(handler));
    schedule(clock_.now() + delay, Delayed{leeway, state, {}});
    return Timer(std::move(state));
}

void SerialQueue::clockJumped() {
    // Taking the lock once makes sure the thread is either waiting or has yet to read the time.
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
}

void SerialQueue::schedule(Clock::TimePoint deadline, Delayed delayed) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(deadline, std::move(delayed));
    }
    wake_.notify_one();
}

// Moves everything due by `now` to the ready work, earliest first. A timer goes back to wait for
// its first deadline after `now`: fires it missed are not made up.
void SerialQueue::promoteDue(Clock::TimePoint now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        auto node = delayed_.extract(delayed_.begin());
        Delayed& due = node.mapped();
        if (!due.timer) {
            ready_.push_back(std::move(due.work));
            continue;
        }
        if (!due.timer->current()) {
            continue;  // cancelled
        }
        ready_.push_back([state = due.timer] {
            if (auto handler = state->current()) {
                (*handler)();
            }
        });
        const Clock::Duration interval = due.timer->interval;
        if (interval == Clock::Duration::zero()) {
            continue;
        }
        node.key() += interval * ((now - node.key()) / interval + 1);
        delayed_.insert(std::move(node));
    }
}

// The latest moment that is still within the earliest-ending leeway window, brought forward to
// the last deadline that falls before it: everything due by then fires in one wake-up, and
// nothing fires later than its leeway allows.
Clock::TimePoint SerialQueue::nextWake() const {
    Clock::TimePoint latest = Clock::TimePoint::max();
    for (const auto& [deadline, delayed] : delayed_) {
        latest = std::min(latest, deadline + delayed.leeway);
    }
    Clock::TimePoint wake = delayed_.begin()->first;
    for (auto it = delayed_.begin(); it != delayed_.end() && it->first <= latest; ++it) {
        wake = it->first;
    }
    return wake;
}

void SerialQueue::run() {
    vesk::util::name_this_thread(label_);
    std::unique_lock lock(mutex_);
    for (;;) {
        promoteDue(clock_.now());
        if (!ready_.empty()) {
            {
                Work work = std::move(ready_.front());
                ready_.pop_front();
                lock.unlock();
                work();
            }  // its captures go before the lock is taken again: they may submit work
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            clock_.waitUntil(wake_, lock, nextWake());
        }
    }
}

}  // namespace brindlex
