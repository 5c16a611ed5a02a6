#include <vesk/agent/metrics.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include <vesk/runtime/diag.hpp>

namespace vesk::agent {

SystemSampler spawn_system_sampler(runtime::Runtime& runtime, std::chrono::milliseconds interval) {
    MetricsSender sender(std::nullopt);
    auto receiver = sender.subscribe();
    auto job = runtime.spawn_blocking([sender = std::move(sender), interval]() mutable {
        const ScopedThreadName name("vesk-metrics");
        run_system_sampler(std::move(sender), SystemPaths{}, interval,
                           [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
    return SystemSampler{std::move(receiver), std::move(job)};
}

void run_system_sampler(MetricsSender sender, const SystemPaths& paths,
                        std::chrono::milliseconds interval,
                        const std::function<void(std::chrono::milliseconds)>& sleep) {
    auto reader = CpuMemoryReader::create(paths);
    if (!reader) {
        const std::string error = reader.error().message();
        runtime::diag::error("vesk_agent::metrics", "system metrics unavailable",
                             {{"error", error}});
        return;
    }
    const auto period = std::max(interval, MIN_METRICS_INTERVAL);
    for (;;) {
        sleep(period);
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
