#include <brindlex/autostart/application_entry.hpp>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/read_file.hpp>
#include <brindlex/runtime/write_file.hpp>

#include "entry_reading.hpp"

namespace brindlex {

namespace {

namespace fs = std::filesystem;

// The window class Qt gives the app's windows on X11 (the application's name), by which the
// desktop tells which entry a window belongs to.
constexpr std::string_view windowClass = "Brindlex";

// Writes `text` unless the file holds it already; whatever else stands there gives way.
std::error_code update(const fs::path& file, std::string_view text) {
    if (readRegularFile(file, text.size()) == text) {
        return {};
    }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    return error ? error : writeFileAtomically(file, text);
}

// The program as the desktop would start it: a name without a slash is looked up on PATH.
std::optional<fs::path> resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return fs::path(program);
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

bool startsProgram(const fs::path& entry, const fs::path& executable) {
    const auto text = readRegularFile(entry, entryLimit);
    if (!text) {
        return false;
    }
    std::istringstream in(*text);
    const auto exec = mainGroupValue(in, "Exec");
    in.clear();
    in.seekg(0);
    if (!exec || mainGroupValue(in, "Hidden") == "true") {
        return false;
    }
    const auto program = desktopExecProgram(*exec);
    const auto file = program ? resolve(*program) : std::nullopt;
    std::error_code error;
    return file && fs::equivalent(*file, executable, error);
}

}  // namespace

std::optional<std::string> desktopExecProgram(std::string_view exec) {
    // The string escapes first, as every value has them, then the Exec key's own quoting.
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            unescaped += exec[i];
            continue;
        }
        switch (exec[++i]) {
            case 's':
                unescaped += ' ';
                break;
            case 'n':
                unescaped += '\n';
                break;
            case 't':
                unescaped += '\t';
                break;
            case 'r':
                unescaped += '\r';
                break;
            default:
                unescaped += exec[i];
        }
    }
    // The words in turn: a word that env starts with, and env's assignments, name no program.
    std::size_t at = 0;
    bool throughEnv = false;
    while (true) {
        while (at < unescaped.size() && (unescaped[at] == ' ' || unescaped[at] == '\t')) {
            ++at;
        }
        const bool quoted = at < unescaped.size() && unescaped[at] == '"';
        std::string word;
        bool closed = !quoted;
        for (at += quoted ? 1 : 0; at < unescaped.size(); ++at) {
            const char c = unescaped[at];
            if (quoted && c == '"') {
                closed = true;
                ++at;
                break;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
                break;
            }
            if (quoted && c == '\\' && at + 1 < unescaped.size()) {
                word += unescaped[++at];
            } else if (c == '%' && at + 1 < unescaped.size() && unescaped[at + 1] == '%') {
                word += unescaped[++at];
            } else {
                word += c;
            }
        }
        if (!closed) {
            return std::nullopt;
        }
        if (!throughEnv && !quoted && word == "env") {
            throughEnv = true;
        } else if (!(throughEnv && !quoted && word.find('=') != std::string::npos)) {
            return word;
        }
    }
}

std::optional<fs::path> ApplicationEntry::entryFile() {
    const auto data = dataFolder();
    if (!data) {
        return std::nullopt;
    }
    return *data / "applications" / (std::string(bundleIdentifier) + ".desktop");
}

std::string ApplicationEntry::entryText(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brindlex\n"
           "GenericName=Phone Companion\n"
           "Exec=" +
           desktopExecValue(executable.string()) +
           "\n"
           "Icon=" +
           std::string(bundleIdentifier) +
           "\n"
           "Categories=Utility;\n"
           // A launcher then hands the program a token (GIO's, for one, only then), which a
           // later start passes on so that the running app's panel can come forward with it.
           "StartupNotify=true\n"
           "StartupWMClass=" +
           std::string(windowClass) + "\n";
}

std::optional<fs::path> ApplicationEntry::systemEntryFor(const fs::path& executable) {
    const auto own = dataFolder();
    for (const fs::path& data : systemDataFolders()) {
        std::error_code error;
        if (own && fs::equivalent(data, *own, error)) {
            continue;  // the user's own folder listed among the system's
        }
        const fs::path applications = data / "applications";
        for (fs::recursive_directory_iterator
                 it(applications, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(error) &&
                startsProgram(it->path(), executable)) {
                return it->path();
            }
        }
    }
    return std::nullopt;
}

std::error_code ApplicationEntry::refresh() const {
    const auto entry = entryFile();
    if (!entry) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (systemEntryFor(executable_)) {
        return {};
    }
    // The icons first: a menu that reads the new entry finds its icon.
    const fs::path iconFolder = entry->parent_path().parent_path() / "icons";
    for (const IconFile& icon : icons_) {
        if (const auto error = update(iconFolder / icon.path, icon.contents)) {
            return error;
        }
    }
    return update(*entry, entryText(executable_));
}

}  // namespace brindlex
