/*
 * Checks the queue that runs work on the main thread: sync() runs the work at once when called
 * there and makes other threads wait for it, while async() and after() leave it for the event
 * loop. The test bodies are on the main thread themselves, so queued work gets its turn only when
 * a test lets events be processed.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::runOffMainThread;

TEST(MainQueue, SyncOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    mainQueue().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(mainQueue().isCurrent());
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThreadAndWaits) {
    bool onMain = false;
    bool offMain = true;
    std::string result;
    runOffMainThread([&] {
        offMain = !mainQueue().isCurrent();
        result = mainQueue().syncResult([&] {
            onMain = mainQueue().isCurrent();
            return std::string("typed");
        });
    });
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(result, "typed");
}

TEST(MainQueue, SyncPassesTheExceptionToTheCaller) {
    bool thrown = false;
    runOffMainThread([&] {
        try {
            mainQueue().sync([] { throw std::runtime_error("no"); });
        } catch (const std::runtime_error&) {
            // Reached on the calling thread, although the throw happened on the main one.
            thrown = true;
        }
    });
    EXPECT_TRUE(thrown);
}

TEST(MainQueue, AsyncRunsLaterInOrder) {
    std::vector<int> order;
    std::thread other([&] {
        for (int i = 0; i < 10; ++i) {
            mainQueue().async([&, i] { order.push_back(i); });
        }
    });
    // Joining first puts the other thread's ten items ahead of the one submitted next, so 10 must
    // come last. The vector needs no lock, as the items touch it on the main thread alone.
    other.join();
    mainQueue().async([&] { order.push_back(10); });
    EXPECT_TRUE(order.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(MainQueue, AfterRunsOnceTheDelayHasPassed) {
    const auto start = std::chrono::steady_clock::now();
    bool fromMain = false;
    bool fromOther = false;
    mainQueue().after(50ms, [&] { fromMain = true; });
    // This thread ends right after submitting, so the delay must not depend on the thread that
    // asked for it.
    std::thread([&] { mainQueue().after(50ms, [&] { fromOther = true; }); }).join();
    // Processes events while it waits, for 5 s at most; without that neither flag would be set.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fromMain && fromOther; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
}  // namespace brindlex
