#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>
#include <vesk/hook/interface.hpp>

namespace hook {
namespace {

using nlohmann::json;

// Members other than port and token are read too, so that the whole file must be JSON; this bounds
// their nesting (any deeper file is treated as unusable), as the app's own reader does.
constexpr int MAX_DEPTH = 128;

// A file that the parse callback refuses.
struct Refused : std::exception {
    const char* what() const noexcept override { return "refused"; }
};

bool is_top_level_member(int depth, json::parse_event_t event, const json& parsed,
                         const char* name) {
    return depth == 1 && event == json::parse_event_t::key && parsed == name;
}

// The app writes a few dozen bytes. Only a regular file of at most this size is read: opening a
// pipe would wait for a writer, and a link to a device such as /dev/zero would never end.
constexpr std::size_t MAX_CONFIG = 4096;

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_CONFIG) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte of room beyond the limit shows a file that grew past it since the check.
    char text[MAX_CONFIG + 1];
    std::size_t used = 0;
    while (used < sizeof text) {
        const ssize_t n = ::read(fd, text + used, sizeof text - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    if (used > MAX_CONFIG) {
        return std::nullopt;
    }
    return std::string(text, used);
}

}  // namespace

std::optional<Config> parse_config(std::string_view text) {
    // The JSON library skips a byte order mark; the file is plain JSON, which has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    try {
        // The library would keep the last of repeated members; of the two that count, a repeated
        // one makes the file unusable instead, whichever value was meant.
        bool port_seen = false;
        bool token_seen = false;
        const json value =
            json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
                if ((event == json::parse_event_t::object_start ||
                     event == json::parse_event_t::array_start) &&
                    depth >= MAX_DEPTH) {
                    throw Refused{};
                }
                bool* seen = is_top_level_member(depth, event, parsed, "port")    ? &port_seen
                             : is_top_level_member(depth, event, parsed, "token") ? &token_seen
                                                                                  : nullptr;
                if (seen != nullptr && std::exchange(*seen, true)) {
                    throw Refused{};
                }
                return true;
            });
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto port = value.find("port");
        const auto token = value.find("token");
        // An integer without fraction or exponent: the library reads any other number as a
        // floating-point one.
        if (port == value.end() || !port->is_number_unsigned() ||
            port->get<std::uint64_t>() > 65535 || token == value.end() || !token->is_string()) {
            return std::nullopt;
        }
        return Config{static_cast<std::uint16_t>(port->get<std::uint64_t>()),
                      token->get<std::string>()};
    } catch (const std::exception&) {  // malformed, refused, or out of memory
        return std::nullopt;
    }
}

std::optional<Config> load_config() {
    const char* home = std::getenv("HOME");
    // An empty HOME names no folder; taking it as "" would read hook.json relative to the current
    // folder, which is whatever project Claude Code runs in.
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    std::string path(home);
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(vesk::hook::ADDRESS_FILE);
    const std::optional<std::string> text = read_small_file(path);
    if (!text) {
        return std::nullopt;
    }
    return parse_config(*text);
}

}  // namespace hook
