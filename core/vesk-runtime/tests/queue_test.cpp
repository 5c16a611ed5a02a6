/*
 * Checks the bounded queue: senders wait while it is full, items come out in order, and each side
 * learns when the other is gone. Most tests run coroutines on a local io_context and call settle,
 * which runs them until they are finished or suspended, so the state between two steps can be
 * asserted exactly. The last test runs several producers and one consumer on the runtime's threads
 * instead.
 */
#include <vesk/runtime/queue.hpp>

#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <vesk/runtime/oneshot.hpp>
#include <vesk/runtime/task.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::drain;
using testing::settle;
using testing::started;
using Got = QueueReceiver<int>::Received;

// Sends `items` in order and records, after each send, whether it was accepted. The senders go
// when the coroutine ends.
asio::awaitable<void> send_all(std::vector<QueueSender<int>> senders, std::vector<int> items,
                               std::vector<bool>* accepted) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Senders take turns: with two of them and items 1, 2, 3, the first sends 1 and 3 and the
        // second sends 2.
        accepted->push_back(co_await senders[i % senders.size()].send(items[i]));
    }
}

TEST(BoundedQueue, ClosesOnlyOnceEverySenderIsGoneAndItIsEmpty) {
    asio::io_context context;
    auto [tx, rx] = bounded_queue<int>(4);
    std::vector<bool> accepted;
    // The coroutine gets copies of `tx`; the test's own sender keeps the queue open after they are
    // gone.
    asio::co_spawn(context, send_all({tx, tx}, {1, 2, 3}, &accepted), asio::detached);
    settle(context);
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true}));

    // One sender left: drained but not closed.
    EXPECT_EQ(drain(rx), (std::vector<Got>{1, 2, 3}));
    { auto last = std::move(tx); }
    EXPECT_EQ(drain(rx), (std::vector<Got>{Closed{}}));
}

TEST(BoundedQueue, SenderWaitsWhileFullAndGoesOnWhenAnItemIsTaken) {
    asio::io_context context;
    auto [tx, rx] = bounded_queue<int>(2);
    std::vector<bool> accepted;
    asio::co_spawn(context, send_all({std::move(tx)}, {1, 2, 3}, &accepted), asio::detached);
    settle(context);
    // The third send is suspended inside the coroutine, so it has recorded nothing yet.
    EXPECT_EQ(accepted.size(), 2u);

    EXPECT_EQ(rx.try_receive(), Got(1));
    settle(context);
    EXPECT_EQ(accepted.size(), 3u);
    EXPECT_EQ(drain(rx), (std::vector<Got>{2, 3, Closed{}}));
}

TEST(BoundedQueue, SendersSeeTheReceiverGoEvenWhileWaiting) {
    asio::io_context context;
    auto [tx, rx] = bounded_queue<int>(1);
    std::vector<bool> accepted;
    asio::co_spawn(context, send_all({std::move(tx)}, {1, 2, 3}, &accepted), asio::detached);
    settle(context);
    EXPECT_EQ(accepted, (std::vector<bool>{true}));

    { auto gone = std::move(rx); }
    settle(context);
    // The send of 2 was waiting for room and wakes with false; the send of 3 then fails as well.
    EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
}

asio::awaitable<void> send_one(QueueSender<int> tx, int item) {
    co_await tx.send(item);
}

TEST(BoundedQueue, CancelledSendQueuesNothing) {
    asio::io_context context;
    auto [tx, rx] = bounded_queue<int>(1);
    // Takes the only place in the queue, so the next send has to wait.
    spawn(context.get_executor(), send_one(tx, 1));
    auto blocked = spawn(context.get_executor(), send_one(std::move(tx), 2));
    settle(context);

    blocked.abort();
    settle(context);
    // Closed right after the 1 shows that the aborted coroutine also let go of its sender.
    EXPECT_EQ(drain(rx), (std::vector<Got>{1, Closed{}}));
}

asio::awaitable<void> produce(QueueSender<int> tx, int producer, int count) {
    for (int i = 0; i < count; ++i) {
        // Packs producer and position into one number: producer 2 sends 2'000'004 as its fifth
        // item. This holds while `count` is at most 1'000'000.
        co_await tx.send(producer * 1'000'000 + i);
    }
}

asio::awaitable<void> consume(QueueReceiver<int> rx, OneShotSender<std::vector<int>> report) {
    std::vector<int> got;
    for (;;) {
        auto item = co_await rx.receive();
        if (std::holds_alternative<Closed>(item)) {
            break;
        }
        got.push_back(std::get<int>(item));
    }
    report.send(std::move(got));
}

TEST(BoundedQueue, ManySendersOnTheRuntimeDeliverEverythingInEachSendersOrder) {
    constexpr int producers = 4;
    constexpr int per_producer = 3000;
    auto rt = started();
    auto [tx, rx] = bounded_queue<int>(8);
    auto [done, report] = oneshot<std::vector<int>>();
    rt.spawn(consume(std::move(rx), std::move(done)));
    // Each producer gets a copy of the sender. The test's own is dropped right after the loop; if
    // it lived on, the consumer would never see Closed and block_on would not return.
    for (int p = 0; p < producers; ++p) {
        rt.spawn(produce(tx, p, per_producer));
    }
    { auto last = std::move(tx); }

    auto got = rt.block_on(report.receive());
    ASSERT_EQ(got.index(), 0u);
    // next[p] is the position due next from producer p, so a gap, a repeat or a swap fails at that
    // item, and a missing tail fails in the final comparison.
    std::vector<int> next(producers, 0);
    for (int item : std::get<0>(got)) {
        const int p = item / 1'000'000;
        EXPECT_EQ(item % 1'000'000, next[p]);
        next[p] = item % 1'000'000 + 1;
    }
    EXPECT_EQ(next, std::vector<int>(producers, per_producer));
}

}  // namespace
}  // namespace vesk::runtime
