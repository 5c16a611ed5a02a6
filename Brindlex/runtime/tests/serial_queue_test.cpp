/*
 * Tests SerialQueue and its timers. Tests of plain work mostly run on the system clock, while the
 * timer tests put the queue on a FakeClock, whose time moves when the test advances it, so fire
 * times can be compared exactly. An empty sync() often serves as a barrier: once it returns, the
 * work submitted before it has run, and the test may read without a lock what that work wrote.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string threadName() {
    // Linux allows a thread name 16 bytes with its closing null, which leaves the 15 characters
    // that the label is cut to.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SerialQueue, RunsWorkOneAtATimeInOrderOnItsOwnThread) {
    SerialQueue queue("vesk.extras", systemClock());
    std::vector<int> order;
    bool allOnQueue = true;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            allOnQueue = allOnQueue && queue.isCurrent();
            order.push_back(i);
        });
    }
    // Waits behind the hundred items, so the plain bool and vector are no longer being written
    // when they are read below.
    queue.sync([] {});
    EXPECT_TRUE(allOnQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(SerialQueue, NamesItsThreadAfterTheLabelCutToFifteenCharacters) {
    struct Case {
        const char* label;
        const char* name;
    };
    // "vesk.extras.slow" has 16 characters, one too many, and loses its last letter.
    for (const auto& c : {Case{"vesk.extras", "vesk.extras"}, Case{"vesk.input", "vesk.input"},
                          Case{"vesk.extras.slow", "vesk.extras.slo"}}) {
        SerialQueue queue(c.label, systemClock());
        EXPECT_EQ(queue.syncResult(threadName), c.name);
    }
}

TEST(SerialQueue, SyncGivesTheResultOrTheException) {
    SerialQueue queue("test", systemClock());
    EXPECT_EQ(queue.syncResult([] { return std::string("done"); }), "done");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_EQ(queue.syncResult([] { return 7; }), 7);  // the queue goes on after a throw
}

TEST(SerialQueue, KeepsEachSubmittersOrderUnderConcurrentSubmitters) {
    SerialQueue queue("test", systemClock());
    constexpr int threads = 4;
    constexpr int items = 500;
    // One list for each submitter, written on the queue alone. The threads may interleave in any
    // way, so only the order within a list is checked.
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < items; ++i) {
                queue.async([&, t, i] { seen[t].push_back(i); });
            }
        });
    }
    for (auto& s : submitters) {
        s.join();
    }
    queue.sync([] {});
    for (const auto& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(items));
        EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    }
}

TEST(SerialQueue, DestructionRunsSubmittedWorkAndDropsDelayedWork) {
    FakeClock clock;
    std::atomic<int> ran{0};
    auto delayedCapture = std::make_shared<int>(0);
    // Tells whether the delayed work was destroyed along with its capture, not merely left unrun.
    std::weak_ptr<int> delayed = delayedCapture;
    {
        SerialQueue queue("test", clock);
        // Keeps the queue busy, so that the increment is likely still waiting when the destructor
        // begins.
        queue.async([] { std::this_thread::sleep_for(20ms); });
        queue.async([&] { ++ran; });
        // The fake clock is never advanced, so this does not come due; had the destructor run it
        // anyway, ran would be 101.
        queue.after(1s, [&, capture = std::move(delayedCapture)] { ran += 100; });
    }
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(delayed.expired());
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // bare fork, which suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("vesk.media", systemClock());
            queue.sync([&] { queue.sync([] {}); });
        },
        "\"vesk.media\": sync called on its own thread");
}

// The queue with its timers on a virtual clock; `at` reads the virtual time since creation.
class TimerTest : public ::testing::Test {
  protected:
    using Fire = std::pair<std::string, Clock::Duration>;

    Clock::Duration at() const { return clock_.now() - start_; }

    // Steps the clock, letting the queue run what each step made due.
    void advance(Clock::Duration total, Clock::Duration step) {
        // Without a sync at each step the clock would run ahead of the queue, and fires would be
        // recorded at a later time or merged into one. A total that is no multiple of the step is
        // overshot.
        for (Clock::Duration done{}; done < total; done += step) {
            clock_.advance(step);
            queue_.sync([] {});
        }
    }

    // The caller must keep the returned Timer, since dropping it cancels the timer. The default
    // leeway is shorter than the 1 s steps the tests take, so it does not shift a recorded time.
    Timer record(const std::string& name, Clock::Duration first, Clock::Duration interval,
                 Clock::Duration leeway = 500ms) {
        return queue_.timer(first, interval, leeway, [this, name] {
            fires_.emplace_back(name, at());  // on the queue, which the test waits for
        });
    }

    FakeClock clock_;
    const Clock::TimePoint start_ = clock_.now();
    std::vector<Fire> fires_;
    // Declared last and so destroyed first: work still running on the queue can use fires_ and the
    // clock until its thread has ended.
    SerialQueue queue_{"timers", clock_};
};

TEST_F(TimerTest, FireAtTheirDeadlinesInTimeOrder) {
    // The four timers of the extras handler: first fire after 1 s, then every 2, 30, 10, 120 s.
    const auto fast = record("2s", 1s, 2s);
    const auto battery = record("30s", 1s, 30s);
    const auto git = record("10s", 1s, 10s);
    const auto github = record("120s", 1s, 120s);
    advance(125s, 1s);

    std::vector<Fire> expected;
    for (auto t = 1s; t <= 125s; t += 1s) {
        auto due = [&](const char* name, std::chrono::seconds interval) {
            // Counted from the first fire at 1 s: the 30 s timer is due at 1, 31, 61, 91 and 121
            // s.
            if ((t - 1s) % interval == 0s) {
                expected.emplace_back(name, t);
            }
        };
        due("2s", 2s);
        due("30s", 30s);
        due("10s", 10s);
        due("120s", 120s);
    }
    ASSERT_EQ(fires_.size(), expected.size());
    // Timers due at the same instant fire together; which of them first is not promised.
    for (std::size_t i = 0; i < fires_.size(); ++i) {
        EXPECT_EQ(fires_[i].second, expected[i].second) << i;
    }
    auto sorted = [](std::vector<Fire> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Sorting both lists by name and time checks which timer fired when, without fixing an order
    // among those due together.
    EXPECT_EQ(sorted(fires_), sorted(expected));
}

TEST_F(TimerTest, FiresMissedDuringAJumpAreNotMadeUp) {
    const auto timer = record("2s", 1s, 2s);
    // The five missed deadlines give a single fire, at 10 s. The next ones keep to the old odd
    // seconds, 11 and 13, and are not counted anew from 10.
    clock_.advance(10s);  // deadlines at 1, 3, 5, 7 and 9 s have passed
    queue_.sync([] {});
    advance(4s, 1s);
    EXPECT_THAT(fires_, ElementsAre(Fire{"2s", 10s}, Fire{"2s", 11s}, Fire{"2s", 13s}));
}

TEST_F(TimerTest, WorkSubmittedAfterAJumpRunsAfterTheFiresItMadeDue) {
    const auto timer = record("timer", 1s, 2s);
    queue_.after(2s, [this] { fires_.emplace_back("after", at()); });
    // By 5 s both are overdue and run by deadline, the timer from 1 s before the delayed work from
    // 2 s. The async work comes last, as it was submitted after the jump.
    clock_.advance(5s);
    queue_.async([this] { fires_.emplace_back("async", at()); });
    queue_.sync([] {});
    EXPECT_THAT(fires_, ElementsAre(Fire{"timer", 5s}, Fire{"after", 5s}, Fire{"async", 5s}));
}

TEST_F(TimerTest, AfterRunsOnceItsDelayHasPassed) {
    queue_.after(5s, [this] { fires_.emplace_back("after", at()); });
    advance(10s, 1s);
    EXPECT_THAT(fires_, ElementsAre(Fire{"after", 5s}));
}

TEST_F(TimerTest, AOneShotTimerFiresOnceUnlessCancelledFirst) {
    const Timer fired = queue_.once(5s, 0s, [this] { fires_.emplace_back("once", at()); });
    Timer cancelled = queue_.once(5s, 0s, [this] { fires_.emplace_back("cancelled", at()); });
    advance(4s, 1s);
    // Cancelled at 4 s, one second before its deadline. The clock then goes on to 24 s, so a
    // second fire of the other timer would show as well.
    cancelled.cancel();
    advance(20s, 1s);
    EXPECT_THAT(fires_, ElementsAre(Fire{"once", 5s}));
}

TEST_F(TimerTest, CancelledTimerNeverFiresAgainAndLetsItsHandlerGo) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> handlerState = captured;
    Timer timer = queue_.timer(1s, 1s, 0s, [this, captured] { fires_.emplace_back("t", at()); });
    // Leaves the handler's copy as the only owner, so handlerState expires exactly when the
    // handler is destroyed.
    captured.reset();
    advance(2s, 1s);
    timer.cancel();
    // The handler must be gone once cancel() has returned, even though the Timer object still
    // exists.
    EXPECT_TRUE(handlerState.expired());
    advance(3s, 1s);
    EXPECT_THAT(fires_, ElementsAre(Fire{"t", 1s}, Fire{"t", 2s}));

    // Dropping the handle cancels too.
    { const auto dropped = record("dropped", 1s, 1s); }
    advance(2s, 1s);
    EXPECT_EQ(fires_.size(), 2u);
}

TEST(Timers, WithOverlappingLeewaysShareOneWakeUp) {
    struct Case {
        Clock::Duration secondDeadline;
        Clock::Duration expectedWake;
    };
    // A is due at 1 s with a leeway of 500 ms; B, without leeway, at the second deadline.
    for (const auto& c : {Case{1300ms, 1300ms}, Case{1500ms, 1500ms}, Case{1600ms, 1000ms}}) {
        FakeClock clock;
        const auto start = clock.now();
        SerialQueue queue("timers", clock);
        const auto a = queue.timer(1s, 10s, 500ms, [] {});
        const auto b = queue.timer(c.secondDeadline, 10s, 0s, [] {});
        queue.sync([] {});  // the queue has seen both timers once it next sleeps
        std::vector<Clock::TimePoint> sleepers;
        // sync() can return before the queue's thread is asleep again, so this polls until the
        // clock reports a sleeper.
        while (sleepers.empty()) {
            std::this_thread::yield();
            sleepers = clock.sleepers();
        }
        ASSERT_EQ(sleepers.size(), 1u);
        EXPECT_EQ(sleepers.front() - start, c.expectedWake)
            << "B due at " << c.secondDeadline.count();
    }
}

}  // namespace
}  // namespace brindlex
