#include <brindlex/autostart/autostart_login_item.hpp>

#include <sstream>
#include <system_error>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/read_file.hpp>
#include <brindlex/runtime/write_file.hpp>

#include "entry_reading.hpp"

namespace brindlex {

namespace {

namespace fs = std::filesystem;

// Whether the entry's main group sets Hidden to true.
bool hidden(std::istream& entry) {
    return mainGroupValue(entry, "Hidden") == "true";
}

}  // namespace

std::string desktopExecValue(const std::string& program) {
    // First the Exec key's own quoting, then the escapes of every string value, which a reader
    // undoes first: a backslash in the path thus becomes four. A "%" must be written "%%", which
    // GIO undoes only when it starts the program: on reading the entry it looks for the program
    // with "%%" in its path, finds none and drops the entry. So such a path is started through
    // env, which GIO finds.
    std::string quoted = program.find('%') != std::string::npos ? "env \"" : "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';  // a field code otherwise
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::optional<fs::path> AutostartLoginItem::entryFile() {
    const auto config = configFolder();
    if (!config) {
        return std::nullopt;
    }
    return *config / "autostart" / (std::string(bundleIdentifier) + ".desktop");
}

std::string AutostartLoginItem::entryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brindlex\n"
           "Exec=" +
           desktopExecValue(executable) + "\n";
}

bool AutostartLoginItem::enabled() const {
    const auto file = entryFile();
    if (!file) {
        return false;
    }
    const auto text = readRegularFile(*file, entryLimit);
    if (!text) {
        return false;
    }
    std::istringstream entry(*text);
    return !hidden(entry);
}

bool AutostartLoginItem::setEnabled(bool on) {
    const auto file = entryFile();
    if (!file) {
        return false;
    }
    std::error_code error;
    if (!on) {
        fs::remove(*file, error);
        return !error;
    }
    fs::create_directories(file->parent_path(), error);
    if (error) {
        return false;
    }
    return !writeFileAtomically(*file, entryText(executable_));
}

}  // namespace brindlex
