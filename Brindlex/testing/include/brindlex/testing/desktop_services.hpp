#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/pulse_server.hpp>

namespace brindlex::testing {

// A PulseAudio server of the test's own (a PulseServer in a temporary folder). While it exists
// PULSE_SERVER names it and PULSE_COOKIE its cookie, so that clients in the test's process reach
// it and make no cookie in the user's home folder.
class PrivatePulseServer {
  public:
    // What is not installed, for the skip message; none when everything is.
    static std::optional<std::string> missing();

    // Throws when the server does not come up within 10 s.
    PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    const std::string& address() const { return server_.address(); }
    std::chrono::milliseconds startTime() const { return server_.startTime(); }
    void restart() { server_.restart(); }

    // Runs pactl against the server and gives its output; a run that fails fails the test.
    std::string pactl(const std::vector<std::string>& arguments) const;

  private:
    TemporaryFolder folder_;
    PulseServer server_;
    ScopedEnvironment cookie_;
    ScopedEnvironment serverVariable_;
};

// Desktop entries and icon themes of the tests' own: testdata's "desktop" folder copied into a
// temporary folder that XDG_DATA_DIRS names alone, with an empty home folder and XDG_DATA_HOME, so
// that no application or icon of the machine is seen. Two entries are added to the copy:
// "org.example.Touch", whose Exec line creates the file `touched` (its name holds a ";", which a
// shell would take for the end of a command), and "org.example.Absolute", whose Icon names a PNG
// file by its absolute path. Its icon themes are "Fixture" (the one to take as current) and
// "hicolor", which it inherits from.
//
// GLib reads these variables once per process: the first call sets them for the rest of the
// process, and must come before anything reads desktop entries or icons. The copy goes when the
// process ends.
struct FixtureDesktop {
    static const FixtureDesktop& instance();

    std::filesystem::path folder;  // what XDG_DATA_DIRS names
    std::filesystem::path touched;
    std::filesystem::path absoluteIcon;
};

// A D-Bus session bus of the test's own (dbus-daemon with the session configuration).
class PrivateSessionBus {
  public:
    static std::optional<std::string> missing();

    // Throws when the daemon gives no address within 10 s.
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // As DBUS_SESSION_BUS_ADDRESS takes it.
    const std::string& address() const { return address_; }

  private:
    std::optional<Subprocess> daemon_;
    std::string address_;
};

}  // namespace brindlex::testing
