/*
 * Tests the loop that turns the CPU and memory figures under /proc into metrics on a channel.
 * Three tests run it on the test's own thread, where the sleep callback is the script: it reads
 * what the last cycle published, rewrites the files for the next one and finally drops the
 * receiver so that the loop returns. A fourth gives it paths that do not exist. The last two spawn
 * it on a runtime and check how its thread ends, by lost receivers or by a stop.
 */
#include <vesk/agent/metrics.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vesk/runtime/diag.hpp>
#include <vesk_test_data.hpp>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A writable copy of the /proc fixture tree.
class ProcTree {
  public:
    // The process id and the counter give each tree a directory of its own, also when test
    // programs run side by side. One left behind under the same name is removed before the copy.
    // Symbolic links are copied as links, not followed.
    ProcTree() {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("vesk-metrics-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::copy(fs::path(VESK_TEST_DATA_DIR) / "sysinfo", root_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ~ProcTree() { fs::remove_all(root_); }

    SystemPaths paths() const { return {root_ / "proc", root_ / "sys"}; }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is written out before the sampler reads it.
    void write_stat(const std::string& text) const {
        std::ofstream(root_ / "proc" / "stat", std::ios::trunc) << text;
    }
    void write_meminfo(const std::string& text) const {
        std::ofstream(root_ / "proc" / "meminfo", std::ios::trunc) << text;
    }

  private:
    fs::path root_;
};

TEST(MetricsThread, SleepsTheIntervalButNeverLessThan200Ms) {
    struct Case {
        milliseconds requested;
        milliseconds slept;
    };
    const Case cases[] = {
        {milliseconds(0), milliseconds(200)},     {milliseconds(150), milliseconds(200)},
        {milliseconds(200), milliseconds(200)},   {milliseconds(201), milliseconds(201)},
        {milliseconds(1000), milliseconds(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.count());
        ProcTree tree;
        MetricsSender sender(std::nullopt);
        // Optional, so that the callback can drop the receiver while the sampler is still running.
        std::optional<MetricsReceiver> rx = sender.subscribe();
        std::vector<milliseconds> slept;
        run_system_sampler(std::move(sender), tree.paths(), c.requested, {[&](milliseconds d) {
                               slept.push_back(d);
                               if (slept.size() == 2) {
                                   // Nobody listens any more: the cycle after this sleep is the
                                   // last.
                                   rx.reset();
                               }
                               return false;
                           }});
        // The loop goes on after the first sleep, and the cycle after the second ends it. A
        // request of 150 ms therefore gives {200, 200}, and one of 201 ms gives {201, 201}.
        EXPECT_EQ(slept, (std::vector<milliseconds>{c.slept, c.slept}));
    }
}

TEST(MetricsThread, PublishesEveryCycleUntilNobodyListens) {
    ProcTree tree;
    MetricsSender sender(std::nullopt);
    std::optional<MetricsReceiver> rx = sender.subscribe();
    std::vector<std::optional<proto::SystemMetrics>> seen;
    int sleeps = 0;
    run_system_sampler(std::move(sender), tree.paths(), milliseconds(1000), {[&](milliseconds) {
                           // This runs between two cycles on the sampler's own thread, so reading,
                           // rewriting and dropping here cannot race with it.
                           ++sleeps;
                           // What the previous cycle published, if anything.
                           auto received = rx->try_receive();
                           if (received) {
                               seen.push_back(*std::get<0>(*received));
                           } else {
                               seen.push_back(std::nullopt);
                           }
                           // Written after the baseline and before the first cycle, which measures
                           // the difference between the two. The counters then stay as they are.
                           if (sleeps == 1) {
                               tree.write_stat(
                                   "cpu  1200 0 600 8600 200 0 50 0 0 0\n"
                                   "cpu0 700 0 400 4200 50 0 25 0 0 0\n"
                                   "cpu1 400 0 300 4450 100 0 25 0 0 0\n");
                           }
                           if (sleeps == 3) {
                               rx.reset();
                           }
                           return false;
                       }});
    // Before the first cycle there is nothing; then every cycle, also the one whose figures did not
    // change; the cycle after the last receiver went publishes nothing and ends the loop.
    ASSERT_EQ(sleeps, 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].has_value());
    ASSERT_TRUE(seen[1].has_value());
    EXPECT_FLOAT_EQ(seen[1]->cpu_percent, 30.0f);
    EXPECT_EQ(seen[1]->per_core_percent, (std::vector<float>{40.0f, 20.0f}));
    // The file counts in units of 1024 bytes. The total, 25274490880 bytes, does not fit in 32
    // bits, hence the ull.
    EXPECT_EQ(seen[1]->memory_total_bytes, 24682120ull * 1024);
    EXPECT_EQ(seen[1]->memory_used_bytes, (24682120ull - 20387668ull) * 1024);
    ASSERT_TRUE(seen[2].has_value());
    // The counters stood still between these two cycles, so there is no elapsed CPU time to divide
    // by; the share is then 0.
    EXPECT_EQ(seen[2]->cpu_percent, 0.0f);
    EXPECT_EQ(seen[2]->per_core_percent.size(), 2u);
}

// A phone that connects after a pause gets neither the figures measured before it nor a CPU use
// averaged over the pause.
TEST(MetricsThread, WhileNoPhoneIsConnectedItClearsTheFiguresAndStartsAgainFromANewBaseline) {
    ProcTree tree;
    MetricsSender sender(std::nullopt);
    std::optional<MetricsReceiver> rx = sender.subscribe();
    const auto current = [&] { return *rx->borrow(); };
    bool connected = true;
    int sleeps = 0;
    std::vector<std::optional<proto::SystemMetrics>> while_waiting;
    std::optional<proto::SystemMetrics> after;
    // The callbacks are the sleep, the question whether a phone is connected, and the wait for
    // one. Sleep 1 ends with connected false, the wait runs once and sets it again, sleep 2
    // follows the new baseline, and sleep 3 sees what the cycle before it published.
    SamplerPace pace{[&](milliseconds) {
                         if (++sleeps == 1) {
                             connected = false;  // the last phone leaves during the first cycle
                         } else if (sleeps == 3) {
                             after = current();
                             rx.reset();
                         }
                         return false;
                     },
                     [&] { return connected; },
                     [&] {
                         while_waiting.push_back(current());
                         // All CPUs busy throughout the pause; less memory in use.
                         tree.write_stat(
                             "cpu  9000 0 500 8000 100 0 50 0 0 0\n"
                             "cpu0 4600 0 300 3900 50 0 25 0 0 0\n"
                             "cpu1 4400 0 200 4100 50 0 25 0 0 0\n");
                         tree.write_meminfo("MemTotal: 1000 kB\nMemAvailable: 600 kB\n");
                         connected = true;
                         return false;
                     }};
    run_system_sampler(std::move(sender), tree.paths(), milliseconds(1000), pace);

    EXPECT_EQ(sleeps, 3);
    ASSERT_EQ(while_waiting.size(), 1u);
    EXPECT_FALSE(while_waiting[0].has_value());
    ASSERT_TRUE(after.has_value());
    // The busy counters were written during the wait, before the new baseline, and did not change
    // after it. Measured from the old baseline, the pause would show up here as load.
    EXPECT_EQ(after->cpu_percent, 0.0f);
    EXPECT_EQ(after->per_core_percent, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(after->memory_used_bytes, 400u * 1024);
}

TEST(MetricsThread, AReaderThatCannotStartIsReportedAndClosesTheChannel) {
    std::mutex mutex;
    std::vector<std::string> events;
    runtime::diag::set_sink([&](const runtime::diag::Event& e) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(e.level, runtime::diag::Level::error);
        EXPECT_EQ(e.module, "vesk_agent::metrics");
        // A mismatch leaves the lambda here, so fields[0] below is not read from an empty list.
        ASSERT_EQ(e.fields.size(), 1u);
        EXPECT_EQ(e.fields[0].name, "error");
        events.emplace_back(std::string(e.message) + ": " + std::string(e.fields[0].value));
    });
    MetricsSender sender(std::nullopt);
    auto rx = sender.subscribe();
    bool slept = false;
    run_system_sampler(std::move(sender), {"/nonexistent/vesk-proc", "/nonexistent/vesk-sys"},
                       milliseconds(1000), {[&](milliseconds) {
                           slept = true;
                           return false;
                       }});
    // The sink refers to the local mutex and events, so it has to go before they do.
    runtime::diag::set_sink({});

    EXPECT_FALSE(slept);
    EXPECT_EQ(events, std::vector<std::string>{
                          "system metrics unavailable: cannot read /nonexistent/vesk-proc/stat: "
                          "No such file or directory"});
    // The receiver was kept while the sender went into the sampler and ended with it, which shows
    // as Closed rather than as nothing new.
    auto received = rx.try_receive();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(std::holds_alternative<runtime::Closed>(*received));
}

TEST(MetricsThread, RunsOnTheBlockingPoolAndEndsWhenItsReceiversAreGone) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    // Without paths the figures are the machine's own, so the expectations below ask sysconf
    // instead of naming fixed numbers.
    auto sampler = spawn_system_sampler(*rt, milliseconds(0));
    auto copy = sampler.receiver;

    auto first = rt->block_on(copy.receive());
    ASSERT_TRUE(
        std::holds_alternative<std::shared_ptr<const std::optional<proto::SystemMetrics>>>(first));
    const auto& metrics = *std::get<0>(first);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->per_core_percent.size(),
              static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(metrics->memory_total_bytes, 0u);
    bool named = false;
    // Looked for while receivers still exist, because the thread ends once they are gone. Linux
    // keeps at most 15 characters of a thread's name; this one has 12.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        named = named || comm == "vesk-metrics";
    }
    EXPECT_TRUE(named);

    {
        // Moving both into locals destroys them at the closing brace, while the thread's handle in
        // sampler lives on for the wait below. Either one left over would keep the thread running.
        auto gone = std::move(sampler.receiver);
        auto also_gone = std::move(copy);
    }
    auto ended = rt->block_on(sampler.thread.wait());
    EXPECT_TRUE(ended.has_value());
}

TEST(MetricsThread, StoppingEndsTheThreadInTheMiddleOfItsSleepAndClosesTheChannel) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    // An interval far longer than any test, and a receiver kept: only stop() can end it.
    auto sampler = spawn_system_sampler(*rt, std::chrono::hours(1));
    sampler.thread.stop();
    EXPECT_TRUE(rt->block_on(sampler.thread.wait()).has_value());
    // Read after the wait: the thread has ended by then and its sender with it, so the result does
    // not depend on timing.
    auto received = sampler.receiver.try_receive();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(std::holds_alternative<runtime::Closed>(*received));
}

}  // namespace
}  // namespace vesk::agent
