#pragma once

// The phone-motion benchmarks' figures: motion i is sent with the distance i - 250, which comes
// back as its sequence number wherever the motion arrives (summed with its neighbours where the
// receiver was slow).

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

// What arrived at once: motions first to last, more than one where a slow receiver let them be
// summed into one.
struct Arrival {
    Clock::time_point at;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// One motion, its distance being its sequence number less 250.
inline Arrival single(Clock::time_point at, std::int64_t distance) {
    return {at, distance + 250, distance + 250};
}

// The motions summed into one of `distance` along x and `count` along y (each sent with 1).
inline Arrival summed(Clock::time_point at, double distance, double count) {
    const auto k = static_cast<std::int64_t>(count);
    if (k < 1) {
        return {at, -1, -1};
    }
    // distance = k * (first - 250) + k * (k - 1) / 2
    const auto first = (static_cast<std::int64_t>(distance) - k * (k - 1) / 2) / k + 250;
    return {at, first, first + k - 1};
}

// Reports the latencies from each arrival's first motion's sending to its arrival (median, p99
// and the largest, in µs), the motions lost, those that came out of order and the arrivals that
// carried several.
inline void report(benchmark::State& state, std::size_t events,
                   const std::vector<Clock::time_point>& sent,
                   const std::vector<Arrival>& arrived) {
    std::vector<double> latencies;
    long outOfOrder = 0;
    long merged = 0;
    std::int64_t carried = 0;
    std::int64_t next = 0;
    const auto count = static_cast<std::int64_t>(events);
    for (const Arrival& a : arrived) {
        if (a.first < next || a.first > a.last || a.last >= count) {
            ++outOfOrder;
            continue;
        }
        carried += a.last - a.first + 1;
        merged += a.last > a.first ? 1 : 0;
        next = a.last + 1;
        latencies.push_back(std::chrono::duration<double, std::micro>(
                                a.at - sent[static_cast<std::size_t>(a.first)])
                                .count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["lost"] = static_cast<double>(count - carried);
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["merged"] = static_cast<double>(merged);
}

}  // namespace motion
