/*
 * Checks how a failure inside a call reaches the caller's CallStatus, and how the lazily started
 * runtime behaves when its build fails or several threads ask for it at once. The guard tests run
 * small lambdas through `call` and `call_with_error` and read the status back with `outcome`. The
 * runtime tests use a private LazyRuntime with a failing builder for the first question and the
 * shared CORE_RUNTIME for the second.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vesk/runtime/error.hpp>

#include "app.hpp"
#include "core_runtime.hpp"
#include "fault.hpp"
#include "frame.hpp"

namespace vesk_ffi {
namespace {

using test::outcome;

TEST(FaultGuard, AFaultBecomesStatusTwoWithItsTextOrUnknownPanic) {
    struct Case {
        const char* name;
        void (*body)();
        std::string text;
    };
    const Case cases[] = {
        {"a fault", [] { throw Fault("broken"); }, "broken"},
        {"any standard exception", [] { throw std::logic_error("logic"); }, "logic"},
        {"something without a text", [] { throw 42; }, "Unknown panic!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallStatus status{};
        // The body throws, so the return is not reached; it only gives the lambda its result type.
        // What comes back is an empty buffer with null data.
        const ForeignBuffer result = call(&status, [&] {
            c.body();
            return lower_string("unreached");
        });
        EXPECT_EQ(result.data, nullptr);
        const auto out = outcome(status);
        EXPECT_EQ(out.code, 2);
        EXPECT_EQ(out.fault, c.text);
    }
}

TEST(FaultGuard, ADeclaredErrorIsStatusOneAndTheResultZero) {
    CallStatus status{};
    // A port of 0 does not tell failure from success by itself; the caller has to look at the
    // status.
    const std::uint16_t port =
        call_with_error(&status, []() -> vesk::expected<std::uint16_t, VeskError> {
            return vesk::unexpected(VeskError::network("address in use"));
        });
    EXPECT_EQ(port, 0);
    EXPECT_EQ(outcome(status).error, VeskError::network("address in use"));

    // Success leaves the status exactly as the caller set it.
    status = CallStatus{};
    EXPECT_EQ(
        call_with_error(&status, []() -> vesk::expected<std::uint16_t, VeskError> { return 4000; }),
        4000);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.error_buf.data, nullptr);
}

TEST(CoreRuntime, AFailedBuildIsRememberedAndNeverRetried) {
    // Static, so that the builder can count its runs without capturing anything.
    static std::atomic<int> builds{0};
    LazyRuntime runtime{
        []() -> vesk::expected<vesk::runtime::Runtime, vesk::runtime::RuntimeError> {
            ++builds;
            return vesk::unexpected(
                vesk::runtime::RuntimeError::thread_start("Resource unavailable"));
        }};
    for (int i = 0; i < 3; ++i) {
        try {
            runtime.get();
            ADD_FAILURE() << "no fault";
        } catch (const Fault& f) {
            EXPECT_EQ(std::string(f.what()),
                      "cannot start the vesk-core runtime: Resource unavailable");
        }
    }
    // Three calls to get() and one build: the second and third faults repeat the remembered error
    // text.
    EXPECT_EQ(builds, 1);
}

TEST(CoreRuntime, ConcurrentFirstUsesShareOneBuild) {
    std::vector<vesk::runtime::Runtime*> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector has its full size beforehand, so no
    // lock is needed. The joins below make the writes visible to the comparison.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &CORE_RUNTIME.get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto* r : seen) {
        EXPECT_EQ(r, seen[0]);
    }
    // It runs tasks.
    EXPECT_EQ(seen[0]->block_on([]() -> boost::asio::awaitable<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace vesk_ffi
