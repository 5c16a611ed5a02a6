/*
 * Checks waiting on several channels at once. wait_ready, wait_any and WaitSet say which sources
 * have something but take nothing, so a wait that is cancelled or loses a race costs no item;
 * try_receive takes it afterwards. Flags follow the order in which the sources were given: a
 * closed source counts as ready, a null one does not. Most tests step a local io_context with
 * settle, while the deadline test and the select loop use the runtime's threads.
 */
#include <vesk/runtime/wait.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/runtime/broadcast.hpp>
#include <vesk/runtime/oneshot.hpp>
#include <vesk/runtime/queue.hpp>
#include <vesk/runtime/watch.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;
using testing::settle;
using testing::started;

asio::awaitable<void> fill(QueueSender<int> tx, int item) {
    co_await tx.send(item);
}

// The index of the || result names the wait that finished first; the other one is cancelled. Both
// receivers stay with the caller, which can then look at what is left in them.
asio::awaitable<void> race_two(QueueReceiver<int>& a, QueueReceiver<int>& b, int* winner) {
    auto which = co_await (a.wait_ready() || b.wait_ready());
    *winner = static_cast<int>(which.index());
}

// With `receive() || receive()` the loser's item would be taken and thrown away.
TEST(WaitReady, RacingTwoReadySourcesLosesNeitherItem) {
    asio::io_context context;
    auto [atx, a] = bounded_queue<int>(1);
    auto [btx, b] = bounded_queue<int>(1);
    asio::co_spawn(context, fill(atx, 1), asio::detached);
    asio::co_spawn(context, fill(btx, 2), asio::detached);
    // Both queues are filled before the race begins, so both waits find an item straight away.
    settle(context);

    int winner = -1;
    asio::co_spawn(context, race_two(a, b, &winner), asio::detached);
    settle(context);
    // Either side may win; what counts is that the race ended and both items are still there.
    EXPECT_NE(winner, -1);
    EXPECT_EQ(a.try_receive(), QueueReceiver<int>::Received(1));
    EXPECT_EQ(b.try_receive(), QueueReceiver<int>::Received(2));
}

// `ready` stays empty until the wait returns, which lets a test tell a sleeping wait from one that
// found nothing. The sources are plain pointers and have to outlive the coroutine.
asio::awaitable<void> wait_on(std::vector<Waitable*> sources, std::vector<bool>* ready) {
    *ready = co_await wait_any(std::move(sources));
}

TEST(WaitAny, ReportsEverySourceThatIsReadyAndTakesNothing) {
    asio::io_context context;
    Watch<int> watch(0);
    auto changed = watch.subscribe();
    auto unchanged = watch.subscribe();
    Broadcast<int> events(4);
    auto event = events.subscribe();
    auto [qtx, empty] = bounded_queue<int>(4);
    auto [otx, closed] = oneshot<int>();

    watch.send(1);
    // Marks the new value as seen for this receiver alone, so `changed` still has news and
    // `unchanged` does not.
    auto seen = unchanged.borrow_and_update();
    events.send(7);
    { auto gone = std::move(otx); }

    std::vector<bool> ready;
    asio::co_spawn(context,
                   wait_on({&changed, &unchanged, &event, &empty, &closed, nullptr}, &ready),
                   asio::detached);
    settle(context);
    // In order: the watch has an unseen value, the other receiver has seen it, the broadcast holds
    // 7, the queue is empty, the oneshot lost its sender, and the last source is absent.
    EXPECT_EQ(ready, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_TRUE(changed.try_receive().has_value());
    EXPECT_EQ(event.try_receive(), BroadcastReceiver<int>::Received(7));
}

TEST(WaitAny, SleepsUntilASourceChangesAndThenForgetsItsWaiter) {
    asio::io_context context;
    auto [tx, queue] = bounded_queue<int>(4);
    // On the heap, so that the test can destroy the watch while its receiver lives on.
    auto watch = std::make_unique<Watch<int>>(0);
    auto latest = watch->subscribe();

    std::vector<bool> ready;
    asio::co_spawn(context, wait_on({&queue, &latest}, &ready), asio::detached);
    settle(context);
    // Still asleep: a finished wait would have left two flags here, even if both were false.
    EXPECT_TRUE(ready.empty());

    watch->send(1);
    settle(context);
    EXPECT_EQ(ready, (std::vector<bool>{false, true}));

    // The finished wait is registered nowhere: these wake nobody, and touch no freed waiter.
    asio::co_spawn(context, fill(tx, 5), asio::detached);
    watch.reset();
    settle(context);
    EXPECT_EQ(queue.try_receive(), QueueReceiver<int>::Received(5));
}

// A loop over a queue and a watch, waiting on both at every pass and then taking what woke it,
// until the queue closes; each wait's flags are kept.
asio::awaitable<void> take_until_closed(WaitSet& set, QueueReceiver<int>& queue,
                                        WatchReceiver<int>& latest,
                                        std::vector<std::vector<bool>>* seen) {
    for (;;) {
        co_await set.wait();
        seen->push_back(set.ready());
        // The value has to be taken, or the watch would stay ready and the next wait would return
        // at once with an extra entry in `seen`.
        if (set.ready()[1])
            latest.try_receive();
        // The receive runs whenever the queue is ready: an ordinary item is taken and dropped by
        // the comparison, and only Closed ends the loop.
        if (set.ready()[0] && queue.try_receive() == QueueReceiver<int>::Received(Closed{}))
            co_return;
    }
}

// The same sources waited on pass after pass: each wait sleeps until one of them has something
// and tells which, taking nothing itself; an absent source is never ready.
TEST(WaitSet, EachWaitSleepsUntilASourceIsReadyAndTakesNothing) {
    asio::io_context context;
    auto [tx, queue] = bounded_queue<int>(4);
    Watch<int> watch(0);
    auto latest = watch.subscribe();
    // The set is given the addresses of the two receivers, so they must stay in place while it is
    // used.
    WaitSet set({&queue, &latest, nullptr});
    watch.send(1);
    EXPECT_EQ(set.poll(), (std::vector<bool>{false, true, false}));
    // The same answer twice: polling neither takes the value nor marks it as seen.
    EXPECT_EQ(set.poll(), (std::vector<bool>{false, true, false}));
    // Takes the 1, so that the loop below starts with nothing ready and has to sleep.
    latest.try_receive();

    std::vector<std::vector<bool>> seen;
    asio::co_spawn(context, take_until_closed(set, queue, latest, &seen), asio::detached);
    settle(context);
    EXPECT_TRUE(seen.empty());

    for (int round = 0; round < 3; ++round) {
        watch.send(round);
        // Lets the loop handle the watch before the queue gets its item. Without this step one
        // wait could report both, as {true, true, false}.
        settle(context);
        asio::co_spawn(context, fill(tx, round), asio::detached);
        settle(context);
    }
    { auto gone = std::move(tx); }
    settle(context);
    std::vector<std::vector<bool>> expected;
    for (int round = 0; round < 3; ++round) {
        expected.push_back({false, true, false});
        expected.push_back({true, false, false});
    }
    // The closing of the queue reads as one more ready flag, so three rounds give 3 * 2 + 1 = 7
    // entries.
    expected.push_back({true, false, false});
    EXPECT_EQ(seen, expected);
}

asio::awaitable<void> wait_until(std::vector<Waitable*> sources,
                                 std::chrono::steady_clock::time_point deadline,
                                 OneShotSender<std::vector<bool>> report) {
    report.send(co_await wait_any(std::move(sources), deadline));
}

TEST(WaitAny, ReturnsWithNothingReadyOnceTheDeadlineHasPassed) {
    auto rt = started();
    // `tx` is kept though nothing is sent: with no sender the queue would be closed, and so ready.
    auto [tx, queue] = bounded_queue<int>(1);
    const auto now = std::chrono::steady_clock::now();
    // One deadline is already past when the wait starts, the other lies 5 ms ahead and has to run
    // out.
    for (auto deadline : {now - std::chrono::seconds(1), now + std::chrono::milliseconds(5)}) {
        auto [done, report] = oneshot<std::vector<bool>>();
        rt.spawn(wait_until({&queue}, deadline, std::move(done)));
        auto got = rt.block_on(report.receive());
        ASSERT_EQ(got.index(), 0u);
        EXPECT_EQ(std::get<0>(got), std::vector<bool>{false});
    }
}

// The shape of a session loop: several sources, each pass waits on all of them at once, is
// often interrupted by a timer, and then takes one thing from a source chosen at random.
struct Tally {
    // Indexed by source: 0 and 1 are the queues, 2 is the broadcast.
    std::array<std::vector<int>, 3> items;
    int passes = 0;
};

asio::awaitable<void> select_loop(QueueReceiver<int> a, QueueReceiver<int> b,
                                  BroadcastReceiver<int> c, OneShotSender<Tally> report) {
    auto ex = co_await asio::this_coro::executor;
    // The fixed seed repeats the same series of starting points in every run, though thread timing
    // still varies.
    std::mt19937 random(7);
    std::array<bool, 3> closed{};
    // Points at the coroutine's own parameters, which stay put in its frame for as long as the
    // loop runs.
    const std::vector<Waitable*> sources{&a, &b, &c};
    Tally tally;
    while (!(closed[0] && closed[1] && closed[2])) {
        ++tally.passes;
        // A timer that fires at once cancels many waits just as they find something.
        asio::steady_timer tick(ex, std::chrono::steady_clock::now());
        // The result is ignored, since each source is asked directly below. A pass that the timer
        // ended may therefore still take an item, or find nothing and wait again.
        co_await (wait_any(sources) || tick.async_wait(asio::use_awaitable));

        const auto start = std::uniform_int_distribution<int>(0, 2)(random);
        // Tries each source once, beginning at the random one: a start of 2 gives the order 2, 0,
        // 1.
        for (int k = 0; k < 3; ++k) {
            const int i = (start + k) % 3;
            // Queues give an item or Closed and the broadcast can also give Lagged, so all results
            // are widened to one type.
            std::optional<std::variant<int, Lagged, Closed>> got;
            if (i == 0) {
                if (auto r = a.try_receive()) {
                    got =
                        std::visit([](auto v) { return std::variant<int, Lagged, Closed>(v); }, *r);
                }
            } else if (i == 1) {
                if (auto r = b.try_receive()) {
                    got =
                        std::visit([](auto v) { return std::variant<int, Lagged, Closed>(v); }, *r);
                }
            } else if (auto r = c.try_receive()) {
                got = *r;
            }
            if (!got) {
                continue;
            }
            if (auto* item = std::get_if<int>(&*got)) {
                tally.items[i].push_back(*item);
            } else if (std::holds_alternative<Closed>(*got)) {
                // The source stays in the wait list, so a later pass may meet Closed here again;
                // setting the flag twice changes nothing.
                closed[i] = true;
            } else {
                ADD_FAILURE() << "lagged although the broadcast keeps every item";
            }
            // One result per pass, even if other sources are ready; they are left for later
            // passes.
            break;
        }
    }
    report.send(std::move(tally));
}

TEST(WaitAny, SelectLoopLosesNoItemWhenWaitsAreCancelledAndSourcesFillTogether) {
    constexpr int per_source = 3000;
    auto rt = started();
    auto [atx, a] = bounded_queue<int>(8);
    auto [btx, b] = bounded_queue<int>(8);
    // Room for all 3000 items, so the receiver cannot fall behind and a Lagged counts as a
    // failure. The pointer lets the sending thread close the broadcast by resetting it.
    auto ctx = std::make_unique<Broadcast<int>>(per_source);
    auto c = ctx->subscribe();
    auto [done, report] = oneshot<Tally>();
    rt.spawn(select_loop(std::move(a), std::move(b), std::move(c), std::move(done)));

    // Runs on a plain thread, which block_on holds while the coroutine waits for room. The sender
    // moves into the coroutine, so its queue closes once the last item is sent and the frame is
    // gone.
    auto queue_producer = [](QueueSender<int> tx, Runtime& rt) {
        rt.block_on([](QueueSender<int> tx) -> asio::awaitable<void> {
            for (int i = 0; i < per_source; ++i) {
                co_await tx.send(i);
            }
        }(std::move(tx)));
    };
    std::thread pa(queue_producer, std::move(atx), std::ref(rt));
    std::thread pb(queue_producer, std::move(btx), std::ref(rt));
    std::thread pc([&] {
        for (int i = 0; i < per_source; ++i) {
            ctx->send(i);
        }
        // Closes the third source; without this the loop would never see all three closed and
        // would send no report.
        ctx.reset();
    });
    pa.join();
    pb.join();
    pc.join();

    auto got = rt.block_on(report.receive());
    ASSERT_EQ(got.index(), 0u);
    const auto& tally = std::get<0>(got);
    // Each source sent 0 to 2999 in order, so a lost, repeated or swapped item makes its list
    // differ.
    std::vector<int> expected(per_source);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto& items : tally.items) {
        EXPECT_EQ(items, expected);
    }
}

}  // namespace
}  // namespace vesk::runtime
