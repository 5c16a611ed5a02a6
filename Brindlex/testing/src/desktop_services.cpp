#include <brindlex/testing/desktop_services.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <vesk_test_data.hpp>

namespace brindlex::testing {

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

}  // namespace brindlex::testing
