// What the menu-bar program pays all day for its figures, on this machine's real /proc: one cycle
// of the sampler thread (network, processes and, every 15th cycle, disks and uptime) and one
// refresh of the metrics thread, against `ps -eo pid,comm,pcpu,rss` walking the same process
// table. Compare CPU time: the sampler's and the metrics' "CPU" column (this thread's CPU time)
// with the "Time" of BM_PsReference, which is the CPU time of the ps process alone.
//
// Goals: a sampler cycle below one ps run; a metrics refresh below 1 ms.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <vesk/agent/cpu_memory_reader.hpp>
#include <vesk/agent/disk_list.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/sampler.hpp>

extern char** environ;

namespace {

using namespace vesk::agent;

class NullPlatform final : public ExtrasPlatform {
  public:
    void perform(const std::string&, const std::optional<std::string>&) override {}
    void layout_received(const std::string&, const std::string&) override {}
    void mirror_frame(const std::string&, const MirrorFrame&) override {}
    void tile_shot(const std::string&, const std::string&, const std::string&) override {}
    void input(const vesk::proto::InputEvent&) override {}
    std::optional<std::string> send_prompt(const std::string&, const std::string&) override {
        return std::nullopt;
    }
};

void BM_SamplerCycle(benchmark::State& state) {
    auto hub = ExtrasHub::create(std::make_shared<NullPlatform>());
    auto rx = hub->subscribe();  // a connected phone: tiles are broadcast, not discarded
    auto now = std::chrono::steady_clock::now();
    auto sampler = TileSampler::create({}, statvfs_space, now);
    if (!sampler) {
        state.SkipWithError("the reader cannot be created");
        return;
    }
    const TilePublisher publish = [&](const std::string& key, vesk::proto::json::Value data) {
        hub->update(key, std::move(data));
    };
    // Cycle 0 only sets the baseline of the CPU shares; measure the cycles that list processes.
    sampler->cycle(now, publish);
    for (auto _ : state) {
        now += std::chrono::seconds(2);
        sampler->cycle(now, publish);
        while (rx.try_receive()) {
        }
    }
}
BENCHMARK(BM_SamplerCycle)->Unit(benchmark::kMicrosecond);

void BM_MetricsRefresh(benchmark::State& state) {
    auto reader = CpuMemoryReader::create();
    if (!reader) {
        state.SkipWithError("the reader cannot be created");
        return;
    }
    for (auto _ : state) {
        reader->refresh();
        vesk::proto::SystemMetrics metrics{reader->cpu_percent(), reader->per_cpu_percent(),
                                           reader->memory_used_bytes(),
                                           reader->memory_total_bytes()};
        benchmark::DoNotOptimize(metrics);
    }
}
BENCHMARK(BM_MetricsRefresh)->Unit(benchmark::kMicrosecond);

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// Time: the user and system CPU time of one ps run, from its own resource usage.
void BM_PsReference(benchmark::State& state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char ps[] = "ps";
    char eo[] = "-eo";
    char fields[] = "pid,comm,pcpu,rss";
    char* argv[] = {ps, eo, fields, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("ps cannot be started");
            break;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("ps failed");
            break;
        }
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_PsReference)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
