#pragma once

// The phone-motion benchmarks' figures: motion i is sent with the distance i - 250, which comes
// back as its sequence number wherever the motion arrives.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <veskcore/records.hpp>

namespace motion {

using Clock = std::chrono::steady_clock;

// Hands `events` moves to remote input from a thread of their own, as the core does, 100 a second:
// move i goes by (i - 250, dy), within the core's bounds, and its time is added to `sent`. Joined
// by the caller.
template <typename Input>
std::thread sendMoves(Input& input, int events, double dy, std::vector<Clock::time_point>& sent) {
    sent.reserve(static_cast<std::size_t>(events));
    return std::thread([&input, events, dy, &sent] {
        using namespace std::chrono_literals;
        auto next = Clock::now();
        for (int i = 0; i < events; ++i) {
            std::this_thread::sleep_until(next);
            sent.push_back(Clock::now());
            input.handle({veskcore::InputEventRecord::Move{static_cast<double>(i - 250), dy}});
            next += 10ms;
        }
    });
}

// Reports the latencies from each motion's sending to its arrival (median, p99 and the largest, in
// µs), the motions lost and those that came out of order. `arrived` holds pairs of arrival time
// and distance, in the order they arrived.
template <typename Distance>
void report(benchmark::State& state, std::size_t events, const std::vector<Clock::time_point>& sent,
            const std::vector<std::pair<Clock::time_point, Distance>>& arrived) {
    std::vector<double> latencies;
    long outOfOrder = 0;
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        const auto index = static_cast<std::int64_t>(arrived[i].second) + 250;
        if (index != static_cast<std::int64_t>(i)) {
            ++outOfOrder;
            continue;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(arrived[i].first - sent[i]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["lost"] = static_cast<double>(events) - static_cast<double>(arrived.size());
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
}

}  // namespace motion
