// runCommand of /bin/true against the least any caller could do: posix_spawn and waitpid, with
// the output on a pipe read to its end. The goal is at most 1.5 times the bare cost.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services/command_runner.hpp>

extern char** environ;

namespace {

void BareSpawnAndWait(benchmark::State& state) {
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char buffer[64];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
        ::close(fds[0]);
        if (spawned != 0 || ::waitpid(pid, nullptr, 0) != pid) {
            state.SkipWithError("spawn");
            break;
        }
    }
}
BENCHMARK(BareSpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void RunCommand(benchmark::State& state) {
    const brindlex::CommandRunner runner(brindlex::toolLimits.exit, brindlex::toolLimits.read,
                                         brindlex::systemProcessRunner());
    for (auto _ : state) {
        auto output = runner.runCommand("/bin/true", {});
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(RunCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
