#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlex {

// A file of the app's icon, at `path` inside the user's icon folder ("icons" in the data folder),
// for example "hicolor/scalable/apps/org.brindlex.Brindlex.svg".
struct IconFile {
    std::filesystem::path path;
    std::string contents;
};

// The app's entry in the desktop's application menu, where a desktop without a tray starts it
// from: "<bundle identifier>.desktop" in the "applications" folder of the user's data folder
// ($XDG_DATA_HOME, else ".local/share" in the home folder), starting `executable`, with the icon
// files under "icons" there. The app refreshes it at every start, so that it names the program
// that runs now wherever the bundle was moved. Where an entry in the system's data folders
// ($XDG_DATA_DIRS) starts the same program, a package installed the app: its entry stands, and
// none is written.
class ApplicationEntry {
  public:
    ApplicationEntry(std::filesystem::path executable, std::vector<IconFile> icons)
        : executable_(std::move(executable)), icons_(std::move(icons)) {}

    // Writes the entry and the icon files whose contents differ from what is there; each is
    // replaced whole. The error, or none; also none when a system entry starts the program.
    std::error_code refresh() const;

    // The entry's file, as the folder is now; none without a home folder.
    static std::optional<std::filesystem::path> entryFile();
    // The entry's text for the executable.
    static std::string entryText(const std::filesystem::path& executable);
    // An entry in the system's applications folders whose Exec starts `executable` (found on
    // PATH when the entry names only a program's name), except Hidden ones; none when there is
    // none.
    static std::optional<std::filesystem::path> systemEntryFor(
        const std::filesystem::path& executable);

  private:
    std::filesystem::path executable_;
    std::vector<IconFile> icons_;
};

// The program an Exec value starts: its first word, or the first after env and env's assignments,
// with the string escapes, the quoting and "%%" undone; none when the quoting is not closed.
std::optional<std::string> desktopExecProgram(std::string_view exec);

}  // namespace brindlex
