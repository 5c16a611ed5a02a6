#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>

namespace brindlex {

// A repeating timer of a serial queue. It fires until it is cancelled or destroyed, which lets its
// handler go at once; a fire already under way finishes.
class Timer {
  public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer() { cancel(); }

    void cancel();
    // Made by a queue, and not cancelled since.
    bool active() const { return state_ != nullptr; }

  private:
    friend class SerialQueue;
    struct State;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// A queue with one thread of its own, named after the label (cut to Linux's 15 characters), and
// timers measured on a clock. The thread sleeps until the next work item or the next fire; timers
// whose leeways overlap fire together, so that the thread wakes once for them.
//
// Work submitted at some time runs after every timer fire that was due by then. A timer that
// missed fires (its queue was busy, or the clock jumped) fires once and goes on at its next
// deadline to come.
//
// Destroying the queue runs the work already submitted, drops delayed work and timers, and joins
// the thread; it must not happen on the queue's own thread.
class SerialQueue final : public DispatchQueue, private Clock::Watcher {
  public:
    SerialQueue(std::string label, const Clock& clock);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(Work work) override;
    void sync(const Work& work) override;
    void after(Clock::Duration delay, Work work) override;
    bool isCurrent() const override;

    // Runs `handler` first `firstFire` from now, then every `interval`, each fire at most `leeway`
    // late. The handler runs on this queue.
    [[nodiscard]] Timer timer(Clock::Duration firstFire, Clock::Duration interval,
                              Clock::Duration leeway, Work handler);
    // Runs `handler` once, `delay` from now and at most `leeway` late, unless the timer is
    // cancelled first.
    [[nodiscard]] Timer once(Clock::Duration delay, Clock::Duration leeway, Work handler);

  private:
    struct Delayed {
        Clock::Duration leeway;
        std::shared_ptr<Timer::State> timer;  // none for work given to `after`
        Work work;
    };

    void clockJumped() override;
    void schedule(Clock::TimePoint deadline, Delayed delayed);
    void promoteDue(Clock::TimePoint now);
    Clock::TimePoint nextWake() const;
    void run();

    const std::string label_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> ready_;
    std::multimap<Clock::TimePoint, Delayed> delayed_;  // equal deadlines keep their order
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace brindlex
