/*
 * Checks that events emitted through the diag functions reach whichever sink is installed at that
 * moment, with level, module, message and fields intact. Capture::install sets a sink that copies
 * each event into a list under a mutex; the tests emit, take the sink out by setting an empty one,
 * and then look at the list. There is one sink for all callers, so each test removes its own
 * before it ends.
 */
#include <vesk/runtime/diag.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::runtime {
namespace {

// Owns its strings, so it can still be compared once the emitting call and its temporaries are
// gone.
struct Captured {
    diag::Level level;
    std::string module;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    friend bool operator==(const Captured&, const Captured&) = default;
};

// Owned by the sink itself, so that an emit still under way after the test removed the sink
// finds it alive.
struct Capture {
    std::mutex mutex;
    std::vector<Captured> events;

    static std::shared_ptr<Capture> install() {
        auto capture = std::make_shared<Capture>();
        diag::set_sink([capture](const diag::Event& e) {
            Captured c{e.level, std::string(e.module), std::string(e.message), {}};
            for (const auto& f : e.fields) {
                c.fields.emplace_back(f.name, f.value);
            }
            // The copy is built before the lock is taken, so emitting threads hold up one another
            // only for the push.
            std::lock_guard lock(capture->mutex);
            capture->events.push_back(std::move(c));
        });
        return capture;
    }
};

TEST(Diag, SinkSeesLevelModuleMessageAndFieldsAndNothingAfterItIsRemoved) {
    // Emitted with no capture in place, so `expected` leaves it out, like the event sent after the
    // sink is removed.
    diag::warn("vesk_agent", "before any sink", {{"peer", "10.0.0.2:50000"}});
    auto capture = Capture::install();
    const std::string error = "connection reset";
    diag::info("vesk_agent", "connection ended", {{"peer", "10.0.0.2:50000"}, {"reason", error}});
    diag::error("vesk_agent::metrics", "system metrics unavailable", {{"error", error}});
    diag::warn("vesk_agent::extras", "invalid input event; ignored");
    diag::set_sink({});
    diag::warn("vesk_agent", "after the sink");

    const std::vector<Captured> expected = {
        {diag::Level::info,
         "vesk_agent",
         "connection ended",
         {{"peer", "10.0.0.2:50000"}, {"reason", "connection reset"}}},
        {diag::Level::error,
         "vesk_agent::metrics",
         "system metrics unavailable",
         {{"error", "connection reset"}}},
        {diag::Level::warn, "vesk_agent::extras", "invalid input event; ignored", {}},
    };
    EXPECT_EQ(capture->events, expected);
}

TEST(Diag, EmittingFromManyThreadsWhileTheSinkIsReplacedLosesNoEventOfAnInstalledSink) {
    constexpr int threads = 4;
    constexpr int per_thread = 2000;
    auto first = Capture::install();
    // Holds the emitters back until all have been created, so that their events overlap the change
    // of sink.
    std::atomic<bool> go{false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < per_thread; ++i) {
                diag::info("vesk_agent", "connection ended", {{"peer", "p"}});
            }
        });
    }
    go.store(true);
    auto second = Capture::install();
    for (auto& e : emitters) {
        e.join();
    }
    diag::set_sink({});

    std::lock_guard a(first->mutex);
    std::lock_guard b(second->mutex);
    // How the events split between the two sinks depends on timing, so only the sum is fixed: 4 *
    // 2000 = 8000.
    EXPECT_EQ(first->events.size() + second->events.size(),
              static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace vesk::runtime
