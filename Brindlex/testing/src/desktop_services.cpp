/*
 * Provides the surroundings that desktop tests run in: a private sound server, a folder of desktop
 * entries and icons, silent songs and a media player controlled over MPRIS. The sound server and
 * the fixture folder reach the code under test through environment variables, which hold for the
 * whole process and so have to be set before that code reads them. Songs from writeSong are plain
 * WAV files that can be handed to startMprisPlayer.
 */
#include <brindlex/testing/desktop_services.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <vesk_test_data.hpp>

namespace brindlex::testing {

namespace {

constexpr const char* mpvPath = "/usr/bin/mpv";
constexpr const char* mprisPluginPath = "/usr/lib/mpv-mpris/mpris.so";

}  // namespace

std::optional<std::string> PrivatePulseServer::missing() {
    return PulseServer::missing();
}

// Both variables take their values from the running server, so server_ has to be declared before
// them in the class, and folder_ before server_.
PrivatePulseServer::PrivatePulseServer()
    : server_(folder_.path()),
      cookie_("PULSE_COOKIE", server_.cookie().string()),
      serverVariable_("PULSE_SERVER", server_.address()) {}

// A failed run marks the test as failed but does not stop it; the caller goes on with an empty
// string. The arguments must not be empty, as the message names the first.
std::string PrivatePulseServer::pactl(const std::vector<std::string>& arguments) const {
    auto output = server_.pactl(arguments);
    if (!output) {
        ADD_FAILURE() << "pactl " << arguments.front() << " failed";
    }
    return output.value_or("");
}

// Built once, on the first call, and kept until the process ends. The folder is constructed before
// the desktop that points into it, and is therefore destroyed after it.
const FixtureDesktop& FixtureDesktop::instance() {
    static const TemporaryFolder root;
    static const FixtureDesktop desktop = [] {
        // The semicolon is a reserved character in an Exec line, so launching the Touch entry
        // creates this file only if the quoting is honoured.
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
        // Only the home folder is made; the data folder named below does not exist in it, so
        // nothing of the user's own is found there.
        std::filesystem::create_directory(root.path() / "home");
        ::setenv("XDG_DATA_DIRS", made.folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root.path() / "home" / "data").c_str(), 1);
        ::setenv("HOME", (root.path() / "home").c_str(), 1);
        return made;
    }();
    return desktop;
}

// Writes 16-bit mono silence at 8000 samples a second with title and artist tags. Three seconds
// take 8000 × 2 × 3 = 48000 bytes of samples.
void writeSong(const std::filesystem::path& path, const std::string& title,
               const std::string& artist, int seconds) {
    const std::uint32_t rate = 8000;
    std::string format(16, '\0');
    const std::uint16_t pcm = 1;
    const std::uint16_t channels = 1;
    const std::uint32_t byteRate = rate * 2;
    const std::uint16_t align = 2;
    const std::uint16_t bits = 16;
    // The fields are copied in the machine's byte order, which matches RIFF's on a little-endian
    // machine. The offsets 0, 2, 4, 8, 12 and 14 fill the 16 bytes without gaps.
    std::memcpy(&format[0], &pcm, 2);
    std::memcpy(&format[2], &channels, 2);
    std::memcpy(&format[4], &rate, 4);
    std::memcpy(&format[8], &byteRate, 4);
    std::memcpy(&format[12], &align, 2);
    std::memcpy(&format[14], &bits, 2);
    // The size counts the body alone, without the eight bytes of name and size in front of it.
    const auto sized = [](const char* id, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        std::string bytes(id, 4);
        bytes.append(reinterpret_cast<const char*>(&size), 4);
        return bytes + body;
    };
    // Texts end in a NUL, and every chunk has an even length.
    const auto text = [&](const char* id, std::string value) {
        // An even length gains two NULs and an odd one gains one: "ab" and "abc" both become four
        // bytes.
        value.resize(value.size() + (value.size() % 2 == 0 ? 2 : 1), '\0');
        return sized(id, value);
    };
    const std::string body =
        "WAVE" + sized("fmt ", format) +
        sized("LIST", "INFO" + text("INAM", title) + text("IART", artist)) +
        sized("data", std::string(static_cast<std::size_t>(rate) * 2 * seconds, '\0'));
    std::ofstream(path, std::ios::binary) << sized("RIFF", body);
}

std::optional<std::string> mprisPlayerMissing() {
    if (auto missing = missingTools({{mpvPath, "mpv"}})) {
        return missing;
    }
    // A plugin that mpv loads, not runs.
    if (::access(mprisPluginPath, R_OK) != 0) {
        return std::string(mprisPluginPath) + " (Debian's package mpv-mpris)";
    }
    return std::nullopt;
}

Subprocess startMprisPlayer(std::vector<std::string> files) {
    // Options go before the files. The user's configuration is ignored, and the null outputs let
    // mpv play without a sound device or a display.
    files.insert(files.begin(), {"--no-config", std::string("--script=") + mprisPluginPath,
                                 "--ao=null", "--vo=null", "--really-quiet"});
    auto player = Subprocess::spawn(Command{mpvPath, files, {}, {}}, Subprocess::Output::null);
    if (!player) {
        throw std::runtime_error("mpv does not start");
    }
    return std::move(*player);
}

}  // namespace brindlex::testing
