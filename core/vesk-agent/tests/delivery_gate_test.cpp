#include <vesk/agent/delivery_gate.hpp>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::agent {
namespace {

TEST(DeliveryGate, ClosingWaitsForThePassesOutAndRefusesNewOnes) {
    DeliveryGate gate;
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::latch entered(1);
    std::thread call([&] {
        const DeliveryGate::Pass pass = gate.enter();
        EXPECT_TRUE(pass);
        entered.count_down();
        // Still on its way once the gate is closing: the close must wait for it.
        while (gate.is_open())
            std::this_thread::yield();
        note("call returned");
    });
    entered.wait();
    gate.close();
    note("closed");
    call.join();

    EXPECT_EQ(order, (std::vector<std::string>{"call returned", "closed"}));
    EXPECT_FALSE(gate.enter());
    gate.close();  // again: nothing to wait for
}

// A call that stops the server from inside could never see its own pass given back.
TEST(DeliveryGate, ACallCanCloseTheGateItCameThrough) {
    DeliveryGate gate;
    const DeliveryGate::Pass own = gate.enter();
    ASSERT_TRUE(own);
    gate.close();
    EXPECT_FALSE(gate.enter());
}

}  // namespace
}  // namespace vesk::agent
