// One tick of the git tile as "vesk.extras.slow" runs it: 10 Claude Code session files in three
// repositories of 300 files each, with changes, through the app's git reader. The goal is at most
// 40 ms of CPU time in the app's own process; the counter git_cpu_ms is what the git runs took
// besides.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/mac_extras.hpp>

#include "extras_setup.hpp"

namespace {

using Access = brindlex::TestAccess<brindlex::MacExtras>;

namespace fs = std::filesystem;

void git(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=Dev", "-c",
                                         "user.email=dev@example.org"});
    const auto result = brindlex::SpawnProcessRunner().run(
        brindlex::Command{"/usr/bin/git", arguments, std::nullopt, std::nullopt},
        brindlex::toolLimits);
    if (!result.finished() || !result.status.success()) {
        throw std::runtime_error("git " + arguments[6] + " failed");
    }
}

double childrenCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Sessions {
    Sessions() {
        char pattern[] = "/tmp/brindlex-git-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root = pattern;
        ::setenv("HOME", (root / "home").c_str(), 1);
        const auto sessions = root / "home" / ".claude" / "sessions";
        fs::create_directories(sessions);
        int session = 0;
        for (const auto* name : {"webshop", "infra", "notes"}) {
            const auto repository = root / "src" / name;
            for (int i = 0; i < 300; ++i) {
                const auto folder = repository / ("module" + std::to_string(i % 12));
                fs::create_directories(folder);
                std::ofstream(folder / ("file" + std::to_string(i) + ".cpp"))
                    << "int value" << i << " = " << i << ";\n";
            }
            git(repository, {"init", "-q", "-b", "main"});
            git(repository, {"add", "."});
            git(repository, {"commit", "-q", "-m", "Start"});
            for (int i = 0; i < 5; ++i) {
                std::ofstream(repository / "module1" /
                              ("file" + std::to_string(i * 12 + 1) + ".cpp"))
                    << "changed\n";
            }
            std::ofstream(repository / "untracked.txt") << "new\n";
            // 4, 3 and 3 sessions, in subfolders of the repository.
            for (int i = 0; i < (session == 0 ? 4 : 3); ++i) {
                std::ofstream(sessions / (std::to_string(2887 + session * 10 + i) + ".json"))
                    << R"({"pid":)" << 2887 + i << R"(,"sessionId":"s)" << session << i
                    << R"(","cwd":")" << (repository / ("module" + std::to_string(i))).string()
                    << R"(","status":"idle"})";
            }
            ++session;
        }
    }
    ~Sessions() { fs::remove_all(root); }

    fs::path root;
};

void GitTick(benchmark::State& state) {
    Sessions sessions;
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings(defaults);
    brindlex::SerialQueue main{"bench.main", brindlex::systemClock()};
    brindlex::FakeInputPoster poster;
    brindlex::FakeWorkspace workspace;
    brindlex::FakeAudioDevices audio;
    const auto extras = std::make_shared<brindlex::MacExtras>(
        extras_bench::extrasDependencies({.settings = settings,
                                          .main = main,
                                          .poster = poster,
                                          .workspace = workspace,
                                          .audio = audio,
                                          .gitReader = BRINDLEX_GIT_READER}));
    std::size_t repos = 0;
    extras->connect({.publish = [&repos](const std::string&, const std::string& json) {
        repos = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')) - 1;
    }});
    const double before = childrenCpuMilliseconds();
    for (auto _ : state) {
        Access::developer(*extras).publishGit();
    }
    if (repos != 3) {
        state.SkipWithError("the tile does not have the three repositories");
    }
    state.counters["git_cpu_ms"] =
        benchmark::Counter(childrenCpuMilliseconds() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(GitTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
