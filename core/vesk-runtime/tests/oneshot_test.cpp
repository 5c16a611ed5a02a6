/*
 * Checks the single-value channel: the value arrives once, a second send is refused, and each side
 * finds out when the other is gone. The first tests poll on one thread, while the last has a
 * coroutine wait on the runtime as another thread sends.
 */
#include <vesk/runtime/oneshot.hpp>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"

namespace vesk::runtime {
namespace {

using testing::drain;
using testing::started;
using Got = OneShotReceiver<std::string>::Received;

TEST(OneShot, ReceiverGetsTheValueOnceOrClosedWhenTheSenderWentWithoutSending) {
    struct Case {
        const char* name;
        bool send;
        std::vector<Got> expected;
    };
    const Case cases[] = {
        {"sent", true, {std::string("allow"), Closed{}}},
        {"sender dropped unsent", false, {Closed{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<std::string>();
        // The sender is alive and has sent nothing, which gives an empty optional and not Closed.
        EXPECT_FALSE(rx.try_receive().has_value());
        if (c.send) {
            EXPECT_TRUE(tx.send("allow"));
        } else {
            // `gone` dies at the end of this block and takes the sender with it.
            auto gone = std::move(tx);
        }
        EXPECT_EQ(drain(rx), c.expected);
    }
}

TEST(OneShot, SenderSeesTheReceiverGo) {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("too late"));
}

TEST(OneShot, OnlyTheFirstSendDelivers) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_FALSE(tx.send(2));
    // The refused 2 has not replaced the 1.
    EXPECT_EQ(rx.try_receive(), OneShotReceiver<int>::Received(1));
}

TEST(OneShot, WaitingReceiverOnTheRuntimeIsWokenFromAnotherThread) {
    auto rt = started();
    for (int round = 0; round < 200; ++round) {
        auto [tx, rx] = oneshot<std::unique_ptr<int>>();
        // The value may come before or after the receiver begins to wait; many rounds give both
        // orders a chance.
        std::thread sender(
            [tx = std::move(tx), round]() mutable { tx.send(std::make_unique<int>(round)); });
        auto got = rt.block_on(rx.receive());
        sender.join();
        ASSERT_EQ(got.index(), 0u);
        EXPECT_EQ(*std::get<0>(got), round);
    }
}

}  // namespace
}  // namespace vesk::runtime
