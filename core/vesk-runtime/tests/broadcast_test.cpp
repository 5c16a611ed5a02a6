/*
 * Checks what a broadcast receiver gets: the items sent since it subscribed, a count of those it
 * missed when it fell behind, and a lasting close once the sender is destroyed. The first tests
 * run on one thread and compare whole drained sequences. The last one sends from a separate thread
 * to receivers running as tasks, where the interleaving varies, so it checks order and totals
 * instead of exact sequences.
 */
#include <vesk/runtime/broadcast.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vesk/runtime/oneshot.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::drain;
using testing::started;
using Got = BroadcastReceiver<int>::Received;

TEST(Broadcast, ReceiverSeesOnlyItemsSentAfterItSubscribed) {
    Broadcast<int> tx(8);
    tx.send(1);
    auto early = tx.subscribe();
    tx.send(2);
    auto late = tx.subscribe();
    tx.send(3);

    EXPECT_EQ(drain(early), (std::vector<Got>{2, 3}));
    EXPECT_EQ(drain(late), (std::vector<Got>{3}));
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItMissedThenGetsTheOldestKept) {
    struct Case {
        std::size_t capacity;
        int sent;
        bool close;
        std::vector<Got> expected;
    };
    // Items are numbered from 0, so the expected lag is also the first item kept: with capacity 4
    // and 10 sent, 6 to 9 remain and 0 to 5 are reported as Lagged{6}.
    const Case cases[] = {
        {4, 4, false, {0, 1, 2, 3}},
        {4, 5, false, {Lagged{1}, 1, 2, 3, 4}},
        {4, 10, false, {Lagged{6}, 6, 7, 8, 9}},
        {1, 3, false, {Lagged{2}, 2}},
        // The lag is reported before the close, and what is kept is still delivered.
        {2, 5, true, {Lagged{3}, 3, 4, Closed{}}},
        {4, 0, true, {Closed{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
        auto tx = std::make_unique<Broadcast<int>>(c.capacity);
        // Subscribed before the first send, so every item sent counts for this receiver, as
        // received or as missed.
        auto rx = tx->subscribe();
        for (int i = 0; i < c.sent; ++i) {
            tx->send(i);
        }
        if (c.close) {
            tx.reset();
        }
        EXPECT_EQ(drain(rx), c.expected);
        if (!c.close) {
            // Caught up again: the next item comes normally.
            tx->send(100);
            EXPECT_EQ(drain(rx), (std::vector<Got>{100}));
        }
    }
}

TEST(Broadcast, ClosedStaysClosed) {
    auto tx = std::make_unique<Broadcast<int>>(4);
    auto rx = tx->subscribe();
    tx.reset();
    // Asked twice, since the first answer must not use up the closed state.
    EXPECT_EQ(rx.try_receive(), Got(Closed{}));
    EXPECT_EQ(rx.try_receive(), Got(Closed{}));
}

// Every item sent is either received, in order, or counted as missed: nothing is duplicated or
// silently lost, whatever the interleaving of the sending thread and the waiting receivers.
asio::awaitable<void> count_until_closed(BroadcastReceiver<int> rx,
                                         OneShotSender<std::pair<bool, std::uint64_t>> report) {
    bool ordered = true;
    std::uint64_t accounted = 0;
    // Below the first item, 0, so that it passes the check; the strict comparison then catches
    // repeats as well as reordering.
    int last = -1;
    for (;;) {
        auto got = co_await rx.receive();
        if (auto* item = std::get_if<int>(&got)) {
            ordered = ordered && *item > last;
            last = *item;
            ++accounted;
        } else if (auto* lag = std::get_if<Lagged>(&got)) {
            // Missed items count towards the total: 4990 reported missed and 10 received still
            // make 5000.
            accounted += lag->missed;
        } else {
            break;
        }
    }
    report.send({ordered, accounted});
}

TEST(Broadcast, ReceiversOnTheRuntimeAccountForEveryItemSentFromAnotherThread) {
    struct Case {
        std::size_t capacity;
        int items;
    };
    // A capacity of all items means no lag; a small one makes the receivers lag often.
    for (const Case c : {Case{5000, 5000}, Case{4, 5000}}) {
        SCOPED_TRACE(c.capacity);
        auto rt = started();
        auto tx = std::make_unique<Broadcast<int>>(c.capacity);
        std::vector<OneShotReceiver<std::pair<bool, std::uint64_t>>> reports;
        for (int r = 0; r < 4; ++r) {
            auto [done, report] = oneshot<std::pair<bool, std::uint64_t>>();
            // The subscription is made here, before the producer starts, and not when the task
            // first runs; otherwise a late task could miss items without being told.
            rt.spawn(count_until_closed(tx->subscribe(), std::move(done)));
            reports.push_back(std::move(report));
        }
        std::thread producer([&] {
            for (int i = 0; i < c.items; ++i) {
                tx->send(i);
            }
            // Destroying the sender closes the channel, which ends each receiver's loop and lets
            // it send its report.
            tx.reset();
        });
        // Joined before the assertions, since a failed ASSERT returns from the test and destroying
        // a joinable thread terminates the process.
        producer.join();
        for (auto& report : reports) {
            auto got = rt.block_on(report.receive());
            ASSERT_TRUE((std::holds_alternative<std::pair<bool, std::uint64_t>>(got)));
            auto [ordered, accounted] = std::get<0>(got);
            EXPECT_TRUE(ordered);
            EXPECT_EQ(accounted, static_cast<std::uint64_t>(c.items));
        }
    }
}

}  // namespace
}  // namespace vesk::runtime
