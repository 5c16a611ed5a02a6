#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/testing/bus_services.hpp>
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

// A WAV file of silence whose INFO chunk names the title and artist, as mpv reads them.
void writeSong(const std::filesystem::path& path, const std::string& title,
               const std::string& artist, int seconds);

// mpv with its MPRIS plugin: a real media player for the session bus that DBUS_SESSION_BUS_ADDRESS
// names, without sound or picture. What is not installed, for the skip message, or none.
std::optional<std::string> mprisPlayerMissing();
// Plays the files (the first at once) until ended; throws when mpv cannot start. Its bus name is
// "org.mpris.MediaPlayer2.mpv" for the first on a bus, then with ".instance<pid>".
Subprocess startMprisPlayer(std::vector<std::string> files);

}  // namespace brindlex::testing
