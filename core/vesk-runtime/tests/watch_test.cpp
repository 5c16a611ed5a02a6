/*
 * Tests a channel that keeps only its latest value. One test runs scripted steps on a single
 * thread, one checks how copied receivers count, and two run coroutine receivers against a
 * publisher on another thread. The coroutines check nothing themselves, because gtest's ASSERT
 * macros expand to a plain return, which a coroutine may not contain. Instead they send what they
 * saw through a one-shot channel, and the test body waits for it with block_on.
 */
#include <vesk/runtime/watch.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vesk/runtime/oneshot.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::started;

TEST(Watch, ReceiverSeesChangesAgainstItsOwnMark) {
    enum class Op {
        send,
        expect_value,
        expect_nothing,
        expect_closed,
        borrow,
        borrow_and_update,
        close
    };
    struct Step {
        Op op;
        // Read by send, expect_value, borrow and borrow_and_update; the other steps ignore it and
        // leave it at 0.
        int value = 0;
    };
    struct Case {
        const char* name;
        int initial;
        std::vector<Step> steps;
    };
    // In the second case 2 and 3 are sent with no read between them, so the one successful
    // try_receive yields 3 and the next finds nothing: 2 is never delivered.
    const Case cases[] = {
        {"the value present at subscription counts as seen", 1, {{Op::expect_nothing}}},
        {"only the latest publication is seen",
         0,
         {{Op::send, 2}, {Op::send, 3}, {Op::expect_value, 3}, {Op::expect_nothing}}},
        {"an equal value is still a change",
         1,
         {{Op::send, 1}, {Op::expect_value, 1}, {Op::send, 1}, {Op::expect_value, 1}}},
        {"borrow reads without marking",
         0,
         {{Op::send, 5}, {Op::borrow, 5}, {Op::expect_value, 5}, {Op::expect_nothing}}},
        {"borrow_and_update marks as seen",
         0,
         {{Op::send, 5}, {Op::borrow_and_update, 5}, {Op::expect_nothing}}},
        {"an unseen value is delivered before the close",
         0,
         {{Op::send, 2},
          {Op::close},
          {Op::expect_value, 2},
          {Op::expect_closed},
          {Op::expect_closed},
          {Op::borrow, 2}}},
        {"closing with nothing unseen", 0, {{Op::close}, {Op::expect_closed}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that a close step can destroy the sender while the receiver lives on.
        // A script must not send after its close, since the pointer is null from then on.
        auto tx = std::make_unique<Watch<int>>(c.initial);
        auto rx = tx->subscribe();
        for (const auto& step : c.steps) {
            switch (step.op) {
                case Op::send:
                    tx->send(step.value);
                    break;
                case Op::close:
                    tx.reset();
                    break;
                case Op::expect_value: {
                    // An empty optional means nothing new, alternative 0 holds a value and the
                    // other alternative is Closed. The two assertions come first because the line
                    // after them dereferences both layers.
                    auto got = rx.try_receive();
                    ASSERT_TRUE(got.has_value());
                    ASSERT_EQ(got->index(), 0u);
                    EXPECT_EQ(*std::get<0>(*got), step.value);
                    break;
                }
                case Op::expect_nothing:
                    EXPECT_FALSE(rx.try_receive().has_value());
                    break;
                case Op::expect_closed:
                    // Comparing the whole optional also fails on an empty result, so "nothing new"
                    // cannot pass for "closed".
                    EXPECT_EQ(rx.try_receive(), WatchReceiver<int>::Received(Closed{}));
                    break;
                case Op::borrow:
                    EXPECT_EQ(*rx.borrow(), step.value);
                    break;
                case Op::borrow_and_update:
                    EXPECT_EQ(*rx.borrow_and_update(), step.value);
                    break;
            }
        }
    }
}

TEST(Watch, CopiesKeepTheMarkAndCountAsReceivers) {
    Watch<int> tx(0);
    EXPECT_FALSE(tx.has_receivers());
    // Optionals let the test destroy each receiver at a chosen moment.
    std::optional<WatchReceiver<int>> rx(tx.subscribe());
    tx.send(1);
    // Copied while 1 is still unseen, so the copy has to deliver 1 too, even after the original
    // has taken it.
    std::optional<WatchReceiver<int>> copy(*rx);
    ASSERT_TRUE(rx->try_receive().has_value());
    ASSERT_TRUE(copy->try_receive().has_value());
    EXPECT_FALSE(copy->try_receive().has_value());

    rx.reset();
    EXPECT_TRUE(tx.has_receivers());
    copy.reset();
    EXPECT_FALSE(tx.has_receivers());
}

// Collects values until `last` or the close. Publications may be skipped, so a result such as 1,
// 7, 20000 is as good as the full sequence.
asio::awaitable<void> follow(WatchReceiver<int> rx, int last,
                             OneShotSender<std::vector<int>> report) {
    std::vector<int> seen;
    for (;;) {
        auto got = co_await rx.receive();
        if (std::holds_alternative<Closed>(got)) {
            break;
        }
        seen.push_back(*std::get<0>(got));
        if (seen.back() == last) {
            break;
        }
    }
    report.send(std::move(seen));
}

TEST(Watch, WaitingReceiverFollowsPublicationsFromAnotherThreadUpToTheLast) {
    constexpr int last = 20000;
    auto rt = started();
    Watch<int> tx(0);
    std::vector<OneShotReceiver<std::vector<int>>> reports;
    for (int r = 0; r < 3; ++r) {
        auto [done, report] = oneshot<std::vector<int>>();
        // Subscribing happens here, before the producer starts, so every publication is new to
        // each receiver however late its coroutine first runs.
        rt.spawn(follow(tx.subscribe(), last, std::move(done)));
        reports.push_back(std::move(report));
    }
    std::thread producer([&] {
        for (int i = 1; i <= last; ++i) {
            tx.send(i);
        }
    });
    // Joining first is fine for slow receivers: `tx` is still alive and holds the last value,
    // which they can pick up afterwards.
    producer.join();
    for (auto& report : reports) {
        auto got = rt.block_on(report.receive());
        ASSERT_EQ(got.index(), 0u);
        const auto& seen = std::get<0>(got);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), last);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Together with the sort check this demands strictly rising values: 1, 5, 5 is sorted but
        // would fail here, as one publication delivered twice.
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    }
}

asio::awaitable<void> take_first(WatchReceiver<std::optional<int>> rx,
                                 OneShotSender<std::optional<int>> report) {
    auto got = co_await rx.receive();
    report.send(std::holds_alternative<Closed>(got) ? std::nullopt : *std::get<0>(got));
}

// The shape of a sampling thread: a blocking loop that publishes until nobody listens.
TEST(Watch, BlockingPublisherEndsOnceNoReceiverIsLeft) {
    auto rt = started();
    Watch<std::optional<int>> tx(std::nullopt);
    auto [done, report] = oneshot<std::optional<int>>();
    // The subscription must precede the move of `tx` into the job; otherwise the loop could find
    // no receiver on its first check and return 0.
    rt.spawn(take_first(tx.subscribe(), std::move(done)));
    auto job = rt.spawn_blocking([tx = std::move(tx)]() mutable {
        int published = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!tx.has_receivers()) {
                return published;
            }
            tx.send(++published);
        }
    });

    // The first receive waits for the first publication, not for the empty starting value.
    auto first = rt.block_on(report.receive());
    ASSERT_EQ(first.index(), 0u);
    ASSERT_TRUE(std::get<0>(first).has_value());
    // Only a lower bound holds, as the loop may publish several times before the receiver first
    // runs.
    EXPECT_GE(*std::get<0>(first), 1);
    // take_first has dropped its receiver: the loop notices and ends by itself.
    auto published = rt.block_on(job.wait());
    ASSERT_TRUE(published.has_value());
    EXPECT_GE(*published, 1);
}

}  // namespace
}  // namespace vesk::runtime
