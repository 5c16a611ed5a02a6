#include <brindlex/autostart/autostart_login_item.hpp>

#include <fstream>
#include <system_error>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/text.hpp>
#include <brindlex/runtime/write_file.hpp>

namespace brindlex {

namespace {

namespace fs = std::filesystem;

// Whether the entry's main group sets Hidden to true.
bool hidden(std::istream& entry) {
    bool inMainGroup = false;
    for (std::string line; std::getline(entry, line);) {
        const std::string_view text = trimmed(line);
        if (text.starts_with('[')) {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        if (trimmed(text.substr(0, equals)) == "Hidden") {
            return trimmed(text.substr(equals + 1)) == "true";
        }
    }
    return false;
}

}  // namespace

std::string desktopExecValue(const std::string& program) {
    // First the Exec key's own quoting, then the escapes of every string value, which a reader
    // undoes first: a backslash in the path thus becomes four.
    std::string quoted = "\"";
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
    std::ifstream entry(*file);
    return entry.is_open() && !hidden(entry);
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
