/*
 * Runs a private PulseAudio server for tests, with one null sink and two null sources, on a Unix
 * socket inside the given folder. Construction and restart() both go through start(), which
 * returns once pactl gets an answer, so the server is usable from then on. pactl() reaches it
 * through the same socket path, and the destructor stops it.
 */
#include <brindlex/testing/pulse_server.hpp>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <brindlex/runtime/spawn_process_runner.hpp>

namespace brindlex::testing {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* pulseaudioPath = "/usr/bin/pulseaudio";
constexpr const char* pactlPath = "/usr/bin/pactl";

}  // namespace

std::optional<std::string> missingTools(
    std::initializer_list<std::pair<const char*, const char*>> tools) {
    for (const auto& [path, package] : tools) {
        if (::access(path, X_OK) != 0) {
            return std::string(path) + " (Debian's package " + package + ")";
        }
    }
    return std::nullopt;
}

void stopChild(std::optional<Subprocess>& child) {
    if (!child) {
        return;
    }
    child->signal(SIGTERM);
    // Up to 500 polls of 10 ms give the child about five seconds to end by itself before SIGKILL.
    for (int i = 0; i < 500 && !child->tryWait(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    child->signal(SIGKILL);
    child.reset();
}

std::optional<std::string> PulseServer::missing() {
    return missingTools({{pulseaudioPath, "pulseaudio"}, {pactlPath, "pulseaudio-utils"}});
}

PulseServer::PulseServer(std::filesystem::path folder)
    : folder_(std::move(folder)), address_("unix:" + (folder_ / "native").string()) {
    // create_directory makes one level, so the folder passed in must exist already, or this
    // throws.
    const auto run = folder_ / "run";
    std::filesystem::create_directory(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // Anonymous access makes the cookie's content irrelevant.
    std::ofstream(cookie()) << std::string(256, '\0');
    start();
}

PulseServer::~PulseServer() {
    stopChild(server_);
}

void PulseServer::restart() {
    // The old server has to be gone first, since the new one uses the same socket path. Clients
    // can keep the address.
    stopChild(server_);
    start();
}

void PulseServer::start() {
    const auto started = SteadyClock::now();
    // "-n" skips the default startup script, so the modules loaded are those named here. The
    // environment is given in full, with HOME and the runtime directory inside the folder, which
    // keeps the user's own settings out.
    server_ = Subprocess::spawn(
        Command{
            pulseaudioPath,
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--log-target=stderr", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string(),
             "-L", "module-null-sink sink_name=one", "-L", "module-null-source source_name=mic1",
             "-L", "module-null-source source_name=mic2"},
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + folder_.string(),
                                     "XDG_RUNTIME_DIR=" + (folder_ / "run").string()},
            std::nullopt},
        Subprocess::Output::null);
    if (!server_) {
        throw std::runtime_error("pulseaudio does not start");
    }
    while (!pactl({"info"})) {
        // An ended server is noticed here without waiting out the ten seconds. It is stopped
        // before the throw because a constructor that throws does not run the destructor.
        if (SteadyClock::now() - started > 10s || server_->tryWait()) {
            stopChild(server_);
            throw std::runtime_error("the private pulseaudio server does not come up");
        }
        std::this_thread::sleep_for(5ms);
    }
    startTime_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& arguments) const {
    const auto result = SpawnProcessRunner().run(
        Command{pactlPath, arguments, environmentWith({{"PULSE_SERVER", address_}}), std::nullopt},
        RunLimits{10s, 2s});
    // A successful command that prints nothing still gives a value, an empty string, so callers
    // can tell it from a failure.
    if (!result.finished() || !result.status.success()) {
        return std::nullopt;
    }
    return result.output;
}

}  // namespace brindlex::testing
