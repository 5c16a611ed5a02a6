#include <brindlex/runtime/computer_name.hpp>

#include <fstream>
#include <optional>

#include <brindlex/runtime/text.hpp>

namespace brindlex {

namespace {

// A machine information file is a few short lines; more is not one.
constexpr std::streamsize maxFileBytes = 64 * 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value of an assignment as a shell reads it, which is how systemd writes and reads these
// files: double quotes keep blanks, and a backslash in them keeps the next character only when
// that is a double quote, a backslash, a backquote or a dollar sign; single quotes keep
// everything; a backslash outside them keeps the next character; blanks around the value go.
std::string unquoted(std::string_view value) {
    std::string out;
    std::size_t kept = 0;  // `out`'s length up to its last quoted or escaped character
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size() &&
                    std::string_view("\"\\`$").find(value[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                out += value[i];
            }
            kept = out.size();
        } else if (c == '\'') {
            for (++i; i < value.size() && value[i] != '\''; ++i) {
                out += value[i];
            }
            kept = out.size();
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
            kept = out.size();
        } else if (!isBlank(c) || !out.empty()) {
            out += c;
        }
    }
    while (out.size() > kept && isBlank(out.back())) {
        out.pop_back();
    }
    return out;
}

// The last PRETTY_HOSTNAME assigned in the file, if it can be read.
std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    std::string text(maxFileBytes, '\0');
    file.read(text.data(), maxFileBytes);
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::optional<std::string> name;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = trimmed(line);
        const auto equals = line.find('=');
        if (line.starts_with('#') || line.starts_with(';') || equals == std::string_view::npos ||
            trimmed(line.substr(0, equals)) != "PRETTY_HOSTNAME") {
            continue;
        }
        name = unquoted(line.substr(equals + 1));
    }
    return name;
}

}  // namespace

std::string computerName(const std::filesystem::path& machineInfo, std::string_view hostName) {
    // The file rather than hostnamed, which serves the same name from it: hostnamed is started by
    // its first caller on the system bus and leaves when idle, so asking it would hold up the
    // start while it starts, or for the bus's whole time limit where it is missing.
    const std::optional<std::string> pretty = prettyHostName(machineInfo);
    if (pretty && !trimmed(*pretty).empty() && isValidUtf8(*pretty)) {
        return *pretty;
    }
    return std::string(trimmed(hostName));
}

}  // namespace brindlex
