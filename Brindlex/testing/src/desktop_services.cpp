#include <brindlex/testing/desktop_services.hpp>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <vesk_test_data.hpp>

namespace brindlex::testing {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* dbusDaemonPath = "/usr/bin/dbus-daemon";

}  // namespace

std::optional<std::string> PrivatePulseServer::missing() {
    return PulseServer::missing();
}

PrivatePulseServer::PrivatePulseServer()
    : server_(folder_.path()),
      cookie_("PULSE_COOKIE", server_.cookie().string()),
      serverVariable_("PULSE_SERVER", server_.address()) {}

std::string PrivatePulseServer::pactl(const std::vector<std::string>& arguments) const {
    auto output = server_.pactl(arguments);
    if (!output) {
        ADD_FAILURE() << "pactl " << arguments.front() << " failed";
    }
    return output.value_or("");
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
    return missingTools({{dbusDaemonPath, "dbus-daemon"}});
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
        stopChild(daemon_);
        throw std::runtime_error("the private dbus-daemon gives no address");
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    stopChild(daemon_);
}

}  // namespace brindlex::testing
