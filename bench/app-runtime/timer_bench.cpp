// The four timers of the extras handler (every 2 and 30 s on one queue, every 10 and 120 s on
// another, first fire after 1 s, leeway 500 ms) held for 60 s of real time: their queues' threads
// should wake only for the fires, 30 and 6 times, and not in between.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <brindlex/runtime/serial_queue.hpp>

namespace {

using namespace std::chrono_literals;

// How often the thread has gone to sleep and been woken since it started.
long voluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

void ExtrasTimerWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        brindlex::SerialQueue extras("vesk.extras", brindlex::systemClock());
        brindlex::SerialQueue slow("vesk.extras.slow", brindlex::systemClock());
        const pid_t extrasThread = extras.syncResult([] { return ::gettid(); });
        const pid_t slowThread = slow.syncResult([] { return ::gettid(); });
        std::atomic<int> fires{0};
        const auto fire = [&] { ++fires; };
        const long extrasBefore = voluntarySwitches(extrasThread);
        const long slowBefore = voluntarySwitches(slowThread);
        const auto fast = extras.timer(1s, 2s, 500ms, fire);
        const auto battery = extras.timer(1s, 30s, 500ms, fire);
        const auto git = slow.timer(1s, 10s, 500ms, fire);
        const auto github = slow.timer(1s, 120s, 500ms, fire);
        std::this_thread::sleep_for(60s);
        // Each new timer wakes its queue once to take it in: four wake-ups beside the fires.
        state.counters["extras wake-ups"] =
            static_cast<double>(voluntarySwitches(extrasThread) - extrasBefore);
        state.counters["slow wake-ups"] =
            static_cast<double>(voluntarySwitches(slowThread) - slowBefore);
        state.counters["fires"] = fires.load();
    }
}
BENCHMARK(ExtrasTimerWakeUps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
