#include <vesk/runtime/alarm.hpp>

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::settle;

bool ready_now(Alarm& alarm) {
    WaitSet set({&alarm});
    return set.poll()[0];
}

// The moment at which a wait on `alarm` ended.
asio::awaitable<void> wait_for(Alarm& alarm, std::optional<Clock::time_point>* ended) {
    std::vector<Waitable*> sources{&alarm};
    co_await wait_any(std::move(sources));
    *ended = Clock::now();
}

long voluntary_switches_of_this_thread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// An alarm and a task that waits for it, on a context that this thread runs.
class AlarmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        asio::co_spawn(context_, wait_for(alarm_, &ended_), asio::detached);
        settle(context_);
    }

    // The task ends before the alarm goes.
    void TearDown() override {
        alarm_.set(Clock::now());
        run_until([this] { return ended_.has_value(); });
    }

    template <class Done>
    void run_until(Done done) {
        while (!done() && context_.run_one() > 0) {
        }
    }

    asio::io_context context_;
    Alarm alarm_{context_.get_executor()};
    std::optional<Clock::time_point> ended_;
};

TEST_F(AlarmTest, IsReadyFromItsMomentUntilSetAgain) {
    EXPECT_FALSE(ready_now(alarm_));
    struct Case {
        const char* moment;
        Clock::time_point at;
        bool ready;
    };
    const Case cases[] = {
        {"passed", Clock::now() - 1ms, true},
        {"to come", Clock::now() + 1h, false},
        {"before the clock's start", Clock::time_point::min(), true},
        {"never", Clock::time_point::max(), false},
        {"the clock's start", Clock::time_point{}, true},
    };
    for (const Case& c : cases) {
        alarm_.set(c.at);
        EXPECT_EQ(ready_now(alarm_), c.ready) << c.moment;
    }
}

TEST_F(AlarmTest, WakesItsWaiterAtTheMomentLastSet) {
    // Moved later, then earlier, while the task waits.
    alarm_.set(Clock::now() + 20ms);
    alarm_.set(Clock::now() + 1h);
    const Clock::time_point at = Clock::now() + 40ms;
    alarm_.set(at);
    run_until([this] { return ended_.has_value(); });
    ASSERT_TRUE(ended_.has_value());
    EXPECT_GE(*ended_, at);
}

// The fault it is made for: a timer of the context that waits meanwhile, due before the alarm's
// new moment and after its old one, left the context's thread to wake at the old moment too.
TEST_F(AlarmTest, MovedLaterItLeavesNoWakeUpAtItsFormerMoment) {
    alarm_.set(Clock::now() + 50ms);
    bool other_due = false;
    asio::steady_timer other(context_, Clock::now() + 150ms);
    other.async_wait([&other_due](const boost::system::error_code&) { other_due = true; });
    alarm_.set(Clock::now() + 1h);

    // The thread sleeps once, until the other timer is due.
    const long before = voluntary_switches_of_this_thread();
    run_until([&other_due] { return other_due; });
    EXPECT_EQ(voluntary_switches_of_this_thread() - before, 1);
    EXPECT_FALSE(ended_.has_value());
}

TEST(Alarm, GoingWhileWaitedForLeavesTheContextFree) {
    asio::io_context context;
    std::optional<Alarm> alarm(std::in_place, context.get_executor());
    alarm->set(Clock::now() + 1h);
    alarm.reset();
    // The wait on its kernel timer ends with it: nothing is left to keep the context running.
    context.run_for(10s);
    EXPECT_TRUE(context.stopped());
}

}  // namespace
}  // namespace vesk::runtime
