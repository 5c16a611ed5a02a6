#pragma once

// The metrics thread: the computer's CPU use (overall and per logical CPU) and memory, measured
// once per interval on a thread of the blocking pool and published as the latest value for every
// phone's session loop.

#include <chrono>
#include <memory>
#include <optional>

#include <vesk/agent/connected_phones.hpp>
#include <vesk/agent/sampler_thread.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/runtime/watch.hpp>

namespace vesk::agent {

// No cycle is shorter, whatever interval is asked for: the figures are differences between two
// readings, and closer readings only add noise and cost.
inline constexpr std::chrono::milliseconds MIN_METRICS_INTERVAL{200};

using MetricsSender = runtime::Watch<std::optional<proto::SystemMetrics>>;
using MetricsReceiver = runtime::WatchReceiver<std::optional<proto::SystemMetrics>>;

struct SystemSampler {
    // Has seen nothing yet: its first wait ends with the first measurement. It closes when the
    // thread ends. Session loops take copies of it. While the thread waits for a phone, the
    // channel holds no value.
    MetricsReceiver receiver;
    // Without a stop, the thread ends at the first cycle after every receiver, copies included,
    // is gone.
    SamplerThread thread;
};

// Starts the thread on the runtime's blocking pool and returns at once. The first value comes one
// interval after the start or, with `phones`, one interval after a phone connects; the thread
// measures nothing while no phone is connected.
SystemSampler spawn_system_sampler(runtime::Runtime& runtime, std::chrono::milliseconds interval,
                                   std::shared_ptr<ConnectedPhones> phones = nullptr);

// The thread's whole life, with the reader's roots and the pace passed in: creates the reader,
// then sleeps, refreshes and publishes until nobody listens or a wait tells that the thread is to
// stop. While no phone is connected it clears the channel and waits for one; the first figures
// after that cover one interval from the phone's arrival, not the pause. A reader that cannot be
// created is reported as "system metrics unavailable" and ends it without a value.
void run_system_sampler(MetricsSender sender, const SystemPaths& paths,
                        std::chrono::milliseconds interval, const SamplerPace& pace);

}  // namespace vesk::agent
