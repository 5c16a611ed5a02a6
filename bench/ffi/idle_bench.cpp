// What a started agent costs while nothing happens, through the core's C interface as the app
// starts it: the CPU share of one core and the thread wake-ups per second of this process, with no
// phone connected and then with one paired phone that stays connected and idle. The phone runs in
// a child process (this program started again with --phone), so that only the agent is counted.
// Each measure runs over a window of real time after a moment to settle; the figures are this
// process's resource usage (all threads, ended ones included) over the window.
//
// Goals: no phone, at most 0.05 % of a core and 1 wake-up per second; one phone, at most 0.2 %.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <vesk_ffi/vesk_ffi.h>
#include <support/child_process.hpp>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

#include "tests/app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesk_ffi;
using namespace vesk_ffi::test;

constexpr auto SETTLE = 3s;
constexpr auto WINDOW = 20s;

void check(const CallStatus& status, const char* what) {
    if (status.code != 0)
        throw std::runtime_error(std::string(what) + " failed");
}

IdentityRecord new_identity() {
    CallStatus status{};
    return lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
}

// The phone's process: pairs with the code it is given, says "connected" on its standard output
// and stays connected until its standard input ends.
int run_phone(const std::string& code) {
    App& app = App::get();
    app.register_tables();
    CallStatus status{};
    const auto qr = lifted<PairingQr>(vesk_ffi_fn_func_parse_pairing_qr(to_core(code), &status));
    check(status, "pairing code");
    const std::uint64_t client = vesk_ffi_fn_constructor_veskclient_new(
        lowered(new_identity()), to_core("phone"), to_core("1"), &status);
    check(status, "new client");
    const std::uint64_t connection = vesk_ffi_fn_method_veskclient_connect(
        client, to_core(qr.spki), lowered(std::vector<std::string>{"127.0.0.1"}), qr.port,
        lowered(std::optional<std::string>(qr.token)), app.new_handle(), &status);
    check(status, "connect");
    if (!app.next_call("connected", 10s))
        return 1;
    std::puts("connected");
    std::fflush(stdout);
    // The stand-in app records every call; nothing of it is needed here.
    std::thread forget([&app] {
        for (;;) {
            std::this_thread::sleep_for(1s);
            app.clear();
        }
    });
    forget.detach();
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
    }
    (void)connection;
    std::_Exit(0);
}

struct Usage {
    double cpu_seconds = 0;
    // Each time a thread went to sleep, to be woken later. Involuntary switches are left out:
    // they count other programs' preemptions of a thread at work, not the agent's wake-ups.
    long switches = 0;
};

Usage usage_now() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_nvcsw};
}

// This thread's own wait for the window's end is one of the wake-ups counted; it is taken off.
void measure(benchmark::State& state) {
    std::this_thread::sleep_for(SETTLE);
    const Usage before = usage_now();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(WINDOW);
    const Usage after = usage_now();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["cpu_percent_of_core"] =
        (after.cpu_seconds - before.cpu_seconds) * 100 / seconds;
    state.counters["wakeups_per_second"] =
        static_cast<double>(after.switches - before.switches - 1) / seconds;
}

// A started agent in a home folder of its own.
class Agent {
  public:
    Agent() : home_(fs::temp_directory_path() / ("vesk-idle-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        App& app = App::get();
        app.register_tables();
        CallStatus status{};
        agent_ = vesk_ffi_fn_constructor_veskagent_new(
            lowered(new_identity()), to_core("Studio"), to_core("1.0"),
            lowered(std::vector<PairedDeviceRecord>{}), app.new_handle(), app.new_handle(),
            app.new_handle(), &status);
        check(status, "new agent");
        vesk_ffi_fn_method_veskagent_start(agent(), 0, &status);
        check(status, "start");
    }

    ~Agent() {
        CallStatus status{};
        vesk_ffi_fn_method_veskagent_stop(agent(), &status);
        vesk_ffi_fn_free_veskagent(agent_, &status);
        fs::remove_all(home_);
    }

    std::string pairing_code() {
        CallStatus status{};
        auto code = take_text(
            vesk_ffi_fn_method_veskagent_open_pairing(agent(), to_core("studio"), &status));
        check(status, "pairing code");
        return code;
    }

  private:
    // Method calls consume one reference of their handle.
    std::uint64_t agent() const {
        CallStatus status{};
        return vesk_ffi_fn_clone_veskagent(agent_, &status);
    }

    fs::path home_;
    std::uint64_t agent_ = 0;
};

// The phone's process, with a pipe each way; it ends when its input does.
class Phone {
  public:
    explicit Phone(const std::string& code) : child_({"--phone", code}) {
        if (child_.pipe().line() != "connected")
            throw std::runtime_error("the phone did not connect");
    }

  private:
    bench::ChildProcess child_;
};

void BM_IdleAgent(benchmark::State& state) {
    const bool with_phone = state.range(0) != 0;
    Agent agent;
    std::optional<Phone> phone;
    if (with_phone)
        phone.emplace(agent.pairing_code());
    for (auto _ : state)
        measure(state);
}
BENCHMARK(BM_IdleAgent)
    ->ArgName("phones")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--phone")
        return run_phone(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
