/*
 * Samples CPU and memory use on a blocking thread and publishes the figures through a sender whose
 * value begins empty. The loop waits while no phone is connected, otherwise sleeps one period,
 * refreshes the reader and sends. It ends when either wait returns true or when no receiver is
 * left, and never starts if the reader cannot be created.
 */
#include <vesk/agent/metrics.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <vesk/agent/cpu_memory_reader.hpp>
#include <vesk/agent/scoped_thread_name.hpp>
#include <vesk/runtime/diag.hpp>

#include "sampler_control.hpp"

namespace vesk::agent {

SystemSampler spawn_system_sampler(runtime::Runtime& runtime, std::chrono::milliseconds interval,
                                   std::shared_ptr<ConnectedPhones> phones) {
    MetricsSender sender(std::nullopt);
    // Subscribed before the sender moves into the job, so that the loop's has_receivers check
    // cannot find nobody at the start and end the sampling.
    auto receiver = sender.subscribe();
    auto control = std::make_shared<detail::SamplerControl>(std::move(phones));
    // The job keeps its own share of the control, so the pace it waits on lives as long as the
    // loop does.
    auto job = runtime.spawn_blocking([sender = std::move(sender), interval, control]() mutable {
        const ScopedThreadName name("vesk-metrics");
        run_system_sampler(std::move(sender), SystemPaths{}, interval, control->pace());
    });
    return SystemSampler{std::move(receiver), SamplerThread(std::move(control), std::move(job))};
}

void run_system_sampler(MetricsSender sender, const SystemPaths& paths,
                        std::chrono::milliseconds interval, const SamplerPace& pace) {
    auto reader = CpuMemoryReader::create(paths);
    if (!reader) {
        const std::string error = reader.error().message();
        runtime::diag::error("vesk_agent::metrics", "system metrics unavailable",
                             {{"error", error}});
        return;
    }
    const auto period = std::max(interval, MIN_METRICS_INTERVAL);
    for (;;) {
        if (!pace.phone_is_connected()) {
            // A phone that connects while the thread waits must not be sent figures of long ago.
            sender.send(std::nullopt);
            if (pace.wait_for_phone()) {
                return;
            }
            // A new baseline: the first CPU use covers the interval after the phone came.
            reader->refresh();
        }
        // Sleeps before the refresh, because CPU use is measured between two refreshes: one right
        // after the baseline would cover almost no time.
        if (pace.sleep(period)) {
            return;
        }
        reader->refresh();
        proto::SystemMetrics metrics{reader->cpu_percent(), reader->per_cpu_percent(),
                                     reader->memory_used_bytes(), reader->memory_total_bytes()};
        if (!sender.has_receivers()) {
            return;
        }
        sender.send(std::move(metrics));
    }
}

}  // namespace vesk::agent
