// A permission request's whole road through the core's C interface, over loopback: the hook's
// POST, the phone's `approval_requested`, the phone's `decide`, and the hook's HTTP reply.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

#include "tests/app.hpp"
#include "tests/hook_post.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesk_ffi;
using namespace vesk_ffi::test;

// Turns a non-zero status into an exception that names the step, such as "connect failed".
void check(const CallStatus& status, const char* what) {
    if (status.code != 0)
        throw std::runtime_error(std::string(what) + " failed");
}

// Called once for the agent and once for the phone, so the two ends have separate identities.
IdentityRecord new_identity() {
    CallStatus status{};
    return lifted<IdentityRecord>(vesk_ffi_fn_func_generate_identity(&status));
}

// An agent with one paired phone connected to it, in a home folder of its own.
class Road {
  public:
    // The order of the steps matters: HOME is set before the agent exists, the agent is started
    // before its hook address is read and pairing is opened, and the deciding thread comes last
    // because it uses the finished connection.
    Road() : home_(fs::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()))) {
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
        // Found below the HOME set above, so the benchmark talks to this agent and not to one the
        // user has running.
        hook_ = read_hook_address(home_ / ".local" / "state" / "brindlex" / "hook.json");
        // The agent's pairing code is parsed back into its parts; the key, port and token from it
        // are what the phone connects with below.
        const auto qr = lifted<PairingQr>(vesk_ffi_fn_func_parse_pairing_qr(
            to_core(take_text(
                vesk_ffi_fn_method_veskagent_open_pairing(agent(), to_core("studio"), &status))),
            &status));
        check(status, "pairing code");
        client_ = vesk_ffi_fn_constructor_veskclient_new(lowered(new_identity()), to_core("phone"),
                                                         to_core("1"), &status);
        // The call uses up the cloned handle, leaving client_ valid for the destructor to free.
        connection_ = vesk_ffi_fn_method_veskclient_connect(
            vesk_ffi_fn_clone_veskclient(client_, &status), to_core(qr.spki),
            lowered(std::vector<std::string>{"127.0.0.1"}), qr.port,
            lowered(std::optional<std::string>(qr.token)), app.new_handle(), &status);
        check(status, "connect");
        // A good status from connect isn't taken as proof of a connection; the callback is awaited
        // for up to 10 seconds, so the first timed request already finds the phone there.
        if (!app.next_call("connected", 10s))
            throw std::runtime_error("phone did not connect");
        decider_ = std::thread([this] { decide_all(); });
    }

    ~Road() {
        // The thread clones connection_ for each decision, so it has to be joined before any
        // handle is freed. It sees the flag after its current wait of at most 100 ms, plus any
        // decision in progress. The folder goes last, once the agent is stopped and freed.
        stopping_ = true;
        decider_.join();
        CallStatus status{};
        vesk_ffi_fn_method_veskagent_stop(agent(), &status);
        vesk_ffi_fn_free_clientconnection(connection_, &status);
        vesk_ffi_fn_free_veskclient(client_, &status);
        vesk_ffi_fn_free_veskagent(agent_, &status);
        fs::remove_all(home_);
    }

    // Blocks until the hook's reply arrives. The decision is made on decider_, so the calling
    // thread can simply wait here.
    HookReply ask(const std::string& request) const {
        return post_hook(hook_, "/v1/permission", request);
    }

  private:
    // Method calls consume one reference of their handle.
    std::uint64_t agent() const {
        CallStatus status{};
        return vesk_ffi_fn_clone_veskagent(agent_, &status);
    }

    // The phone user, allowing each request as it appears.
    void decide_all() {
        while (!stopping_) {
            // The short timeout lets the loop look at stopping_ again when no request comes.
            auto call = App::get().next_call("approval_requested", 100ms);
            if (!call)
                continue;
            const auto asked = decode<ApprovalRecord>(call->buffers[0], ReadMode::lenient);
            CallStatus status{};
            // The id ties the decision to the request just decoded. The connection is cloned
            // because the call consumes a reference, and the original is needed for the next
            // request.
            vesk_ffi_fn_method_clientconnection_decide(
                vesk_ffi_fn_clone_clientconnection(connection_, &status), to_core(asked.id), 1,
                &status);
        }
    }

    fs::path home_;
    HookAddress hook_;
    std::uint64_t agent_ = 0;
    std::uint64_t client_ = 0;
    std::uint64_t connection_ = 0;
    // Atomic because the destructor sets it while decide_all reads it on another thread.
    std::atomic<bool> stopping_{false};
    std::thread decider_;
};

void BM_PermissionRoad(benchmark::State& state) {
    // Built outside the timed loop, so pairing and connecting don't count. The library may call
    // this function several times while it looks for an iteration count, and each call sets up a
    // new agent and phone.
    Road road;
    const std::string request =
        R"({"session_id":"s-1","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
        R"("tool_input":{"command":"ls -la"}})";
    // Every exchange is timed separately because the library's own figure is an average, which
    // would hide slow outliers.
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const HookReply reply = road.ask(request);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                .count());
        if (reply.status != 200) {
            state.SkipWithError("the hook did not get a decision");
            break;
        }
    }
    // Without a sample the indexes below would reach into an empty vector.
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // With 200 samples the median is taken at index 100, the upper of the two middle values, and
    // the 99th percentile at index 198. With a single sample both are index 0.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
// The work happens on other threads while this one waits, so wall-clock time is used. Three
// seconds gather more samples for the percentile.
BENCHMARK(BM_PermissionRoad)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
