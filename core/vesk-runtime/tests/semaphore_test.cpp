/*
 * Checks a counting semaphore whose try_acquire gives a permit or an empty optional, and whose
 * slots come back when permits are destroyed. One test counts on a single thread; the other moves
 * permits across threads and beyond the life of the semaphore.
 */
#include <vesk/runtime/semaphore.hpp>

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::runtime {
namespace {

TEST(Semaphore, TryAcquireFailsWhenAllPermitsAreTakenUntilOneIsDropped) {
    Semaphore slots(2);
    auto a = slots.try_acquire();
    auto b = slots.try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(slots.try_acquire().has_value());
    EXPECT_EQ(slots.available(), 0u);

    a.reset();
    EXPECT_EQ(slots.available(), 1u);
    // This permit is a temporary and gives its slot back at the end of the statement.
    EXPECT_TRUE(slots.try_acquire().has_value());
}

TEST(Semaphore, PermitsGoBackFromOtherThreadsAndMayOutliveTheSemaphore) {
    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::optional<Semaphore> slots(std::in_place, 3);
    std::vector<std::thread> workers;
    std::atomic<int> taken{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // Eight threads compete for three slots, so a failed try is normal and is simply
                // skipped.
                if (auto permit = slots->try_acquire()) {
                    taken.fetch_add(1);
                    // Handed to another thread, which releases it.
                    std::thread([p = std::move(*permit)] {}).join();
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(slots->available(), 3u);

    auto kept = slots->try_acquire();
    ASSERT_TRUE(kept.has_value());
    // The semaphore goes while a permit is out, so the permit is released with no semaphore object
    // left.
    slots.reset();
    kept.reset();
}

}  // namespace
}  // namespace vesk::runtime
