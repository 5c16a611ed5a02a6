#include <vesk/runtime/task.hpp>

#include <optional>

#include <gtest/gtest.h>
#include <vesk/runtime/abort_on_drop.hpp>
#include <vesk/runtime/broadcast.hpp>
#include <vesk/runtime/oneshot.hpp>
#include <vesk/runtime/queue.hpp>
#include <vesk/runtime/watch.hpp>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::started;

// Forwards every published value into `out` until the watch closes, like a reader task feeding
// a loop; `started` goes once it waits for the first time, `frame` only with the frame.
asio::awaitable<void> forward(WatchReceiver<int> in, QueueSender<int> out,
                              OneShotSender<bool> started,
                              [[maybe_unused]] OneShotSender<bool> frame) {
    started.send(true);
    for (;;) {
        auto got = co_await in.receive();
        if (std::holds_alternative<Closed>(got)) {
            co_return;
        }
        if (!co_await out.send(*std::get<0>(got))) {
            co_return;
        }
    }
}

TEST(AbortOnDrop, DroppingTheGuardEndsTheTaskWhereverItWaits) {
    struct Case {
        const char* name;
        bool wait_until_started;
        bool fill_queue;  // then the task waits in send, not in receive
    };
    const Case cases[] = {
        {"before it first ran", false, false},
        {"while it waits to receive", true, false},
        {"while it waits for room to send", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rt = started();
        Watch<int> in(0);
        auto [out, forwarded] = bounded_queue<int>(1);
        auto [ready, running] = oneshot<bool>();
        auto [frame, frame_gone] = oneshot<bool>();
        std::optional<AbortOnDrop> reader(
            std::in_place,
            rt.spawn(forward(in.subscribe(), std::move(out), std::move(ready), std::move(frame))));
        if (c.wait_until_started) {
            rt.block_on(running.receive());
        }
        if (c.fill_queue) {
            in.send(1);
            rt.block_on(forwarded.wait_ready());
            in.send(2);
        }

        reader.reset();
        // Cancelling is asynchronous: wait until the frame is gone, and with it the only sender.
        EXPECT_EQ(rt.block_on(frame_gone.receive()), OneShotReceiver<bool>::Received(Closed{}));
        // Nothing forwarded after the wait was cancelled: the queue closes after what came before.
        std::vector<int> items;
        for (;;) {
            auto got = rt.block_on(forwarded.receive());
            if (std::holds_alternative<Closed>(got)) {
                break;
            }
            items.push_back(std::get<int>(got));
        }
        EXPECT_EQ(items, c.fill_queue ? std::vector<int>{1} : std::vector<int>{});
    }
}

asio::awaitable<void> deliver(OneShotReceiver<int> in, OneShotSender<int> out) {
    auto got = co_await in.receive();
    out.send(std::holds_alternative<int>(got) ? std::get<int>(got) : -1);
}

TEST(Task, DroppedHandleLeavesTheTaskRunningAndAbortAfterTheEndIsHarmless) {
    auto rt = started();
    auto [in_tx, in_rx] = oneshot<int>();
    auto [out_tx, out_rx] = oneshot<int>();
    auto task = rt.spawn(deliver(std::move(in_rx), std::move(out_tx)));
    auto copy = task;
    task = Task();
    in_tx.send(42);
    EXPECT_EQ(rt.block_on(out_rx.receive()), OneShotReceiver<int>::Received(42));
    copy.abort();
    copy.abort();
}

asio::awaitable<void> wait_forever(BroadcastReceiver<int> rx, OneShotSender<int> kept) {
    co_await rx.receive();
    kept.send(0);
}

asio::awaitable<void> relay(WatchReceiver<int> rx, Watch<int> tx,
                            [[maybe_unused]] AbortOnDrop reader) {
    for (;;) {
        auto got = co_await rx.receive();
        if (std::holds_alternative<Closed>(got)) {
            co_return;
        }
        tx.send(*std::get<0>(got));
    }
}

// Channels that outlive the runtime, with tasks still waiting on them and owning senders that
// other waiting tasks listen to, or the guard of another task: tearing down destroys every frame,
// once, while the context still exists (the sanitizers check the rest).
TEST(Runtime, SuspendedTasksAreDestroyedWithTheRuntimeBeforeTheChannelsTheyWaitOn) {
    Broadcast<int> events(4);
    Watch<int> source(0);
    auto [kept_tx, kept] = oneshot<int>();
    auto [relayed_kept_tx, relayed_kept] = oneshot<int>();
    std::optional<WatchReceiver<int>> relayed;
    {
        auto rt = started();
        Watch<int> hop(0);
        relayed.emplace(hop.subscribe());
        AbortOnDrop waiting(rt.spawn(wait_forever(events.subscribe(), std::move(kept_tx))));
        rt.spawn(relay(source.subscribe(), std::move(hop), std::move(waiting)));
        auto copy = *relayed;
        rt.spawn([](WatchReceiver<int> rx, OneShotSender<int> kept) -> asio::awaitable<void> {
            co_await rx.receive();
            co_await rx.receive();
            kept.send(0);
        }(std::move(copy), std::move(relayed_kept_tx)));
        source.send(1);
        rt.block_on(relayed->wait_ready());
    }
    EXPECT_EQ(kept.try_receive(), OneShotReceiver<int>::Received(Closed{}));
    EXPECT_EQ(relayed_kept.try_receive(), OneShotReceiver<int>::Received(Closed{}));
    // The relay owned the watch behind `relayed`; it closed when the relay's frame went.
    EXPECT_EQ(relayed->try_receive().has_value(), true);
    EXPECT_EQ(relayed->try_receive(), WatchReceiver<int>::Received(Closed{}));
}

}  // namespace
}  // namespace vesk::runtime
