#include <brindlex/testing/desktop_services.hpp>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <brindlex/platform/spawn_process_runner.hpp>

namespace brindlex::testing {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* pulseaudioPath = "/usr/bin/pulseaudio";
constexpr const char* pactlPath = "/usr/bin/pactl";
constexpr const char* dbusDaemonPath = "/usr/bin/dbus-daemon";

std::optional<std::string> missingFrom(
    std::initializer_list<std::pair<const char*, const char*>> tools) {
    for (const auto& [path, package] : tools) {
        if (::access(path, X_OK) != 0) {
            return std::string(path) + " (Debian's package " + package + ")";
        }
    }
    return std::nullopt;
}

// Ends a child started by a test and waits for it, at most a few seconds.
void stop(std::optional<Subprocess>& child) {
    if (!child) {
        return;
    }
    child->signal(SIGTERM);
    for (int i = 0; i < 500 && !child->tryWait(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    child->signal(SIGKILL);
    child.reset();
}

}  // namespace

std::optional<std::string> PrivatePulseServer::missing() {
    return missingFrom({{pulseaudioPath, "pulseaudio"}, {pactlPath, "pulseaudio-utils"}});
}

PrivatePulseServer::PrivatePulseServer()
    : cookie_("PULSE_COOKIE", (folder_.path() / "cookie").string()),
      address_("unix:" + (folder_.path() / "native").string()),
      serverVariable_("PULSE_SERVER", address_) {
    const auto run = folder_.path() / "run";
    std::filesystem::create_directory(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // Anonymous access makes the cookie's content irrelevant.
    std::ofstream(folder_.path() / "cookie") << std::string(256, '\0');
    start();
}

void PrivatePulseServer::restart() {
    stop(server_);
    start();
}

void PrivatePulseServer::start() {
    const auto run = folder_.path() / "run";
    const auto socket = folder_.path() / "native";
    const auto started = SteadyClock::now();
    server_ = Subprocess::spawn(
        Command{
            pulseaudioPath,
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--log-target=stderr", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(), "-L",
             "module-null-sink sink_name=one", "-L", "module-null-source source_name=mic1", "-L",
             "module-null-source source_name=mic2"},
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + folder_.path().string(),
                                     "XDG_RUNTIME_DIR=" + run.string()},
            std::nullopt},
        Subprocess::Output::null);
    if (!server_) {
        throw std::runtime_error("pulseaudio does not start");
    }
    while (!tryPactl({"info"})) {
        if (SteadyClock::now() - started > 10s || server_->tryWait()) {
            stop(server_);
            throw std::runtime_error("the private pulseaudio server does not come up");
        }
        std::this_thread::sleep_for(5ms);
    }
    startTime_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
}

PrivatePulseServer::~PrivatePulseServer() {
    stop(server_);
}

std::string PrivatePulseServer::pactl(const std::vector<std::string>& arguments) const {
    auto output = tryPactl(arguments);
    if (!output) {
        ADD_FAILURE() << "pactl " << arguments.front() << " failed";
    }
    return output.value_or("");
}

std::optional<std::string> PrivatePulseServer::tryPactl(
    const std::vector<std::string>& arguments) const {
    const auto result = SpawnProcessRunner().run(
        Command{pactlPath, arguments, environmentWith({{"PULSE_SERVER", address_}}), std::nullopt},
        RunLimits{10s, 2s});
    if (!result.finished() || !result.status.success()) {
        return std::nullopt;
    }
    return result.output;
}

const FixtureDesktop& FixtureDesktop::instance() {
    static const TemporaryFolder root;
    static const FixtureDesktop desktop = [] {
        FixtureDesktop made{root.path() / "data", root.path() / "launched;touch", {}};
        std::filesystem::copy(std::filesystem::path(VESK_TEST_DATA_DIR) / "desktop", made.folder,
                              std::filesystem::copy_options::recursive);
        made.absoluteIcon = made.folder / "icons" / "absolute.png";
        std::filesystem::copy(made.folder / "icons" / "hicolor" / "48x48" / "apps" / "viewer.png",
                              made.absoluteIcon);
        const auto applications = made.folder / "applications";
        // Quoted, as the desktop entry's rules want an argument with reserved characters.
        std::ofstream(applications / "org.example.Touch.desktop")
            << "[Desktop Entry]\nType=Application\nName=Touch\nExec=/usr/bin/touch \""
            << made.touched.string() << "\"\n";
        std::ofstream(applications / "org.example.Absolute.desktop")
            << "[Desktop Entry]\nType=Application\nName=Absolute\nExec=/usr/bin/true\nIcon="
            << made.absoluteIcon.string() << "\n";
        std::filesystem::create_directory(root.path() / "home");
        ::setenv("XDG_DATA_DIRS", made.folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root.path() / "home" / "data").c_str(), 1);
        ::setenv("HOME", (root.path() / "home").c_str(), 1);
        return made;
    }();
    return desktop;
}

std::optional<std::string> PrivateSessionBus::missing() {
    return missingFrom({{dbusDaemonPath, "dbus-daemon"}});
}

PrivateSessionBus::PrivateSessionBus() {
    daemon_ = Subprocess::spawn(
        Command{
            dbusDaemonPath, {"--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, {}},
        Subprocess::Output::pipe);
    if (!daemon_) {
        throw std::runtime_error("dbus-daemon does not start");
    }
    const auto deadline = SteadyClock::now() + 10s;
    while (address_.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
        pollfd fd{daemon_->output(), POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(daemon_->output(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            address_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (const auto end = address_.find('\n'); end != std::string::npos) {
        address_.resize(end);
    } else {
        stop(daemon_);
        throw std::runtime_error("the private dbus-daemon gives no address");
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    stop(daemon_);
}

}  // namespace brindlex::testing
