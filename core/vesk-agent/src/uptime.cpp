/*
 * Reads the first word of the uptime file as seconds and drops the fraction, with separate errors
 * for a failed read and an unusable number.
 */
#include <vesk/agent/uptime.hpp>

#include <optional>
#include <string_view>

#include <vesk/agent/file_buffer.hpp>

#include "proc_text.hpp"

namespace vesk::agent {

expected<std::uint64_t, SysInfoError> read_uptime(const SystemPaths& paths) {
    const auto path = paths.proc / "uptime";
    detail::FileBuffer text;
    if (const auto ec = text.read(path)) {
        return unexpected(SysInfoError::unreadable(path, ec));
    }
    Words words(text.text());
    std::string_view first;
    std::optional<double> seconds;
    if (words.next(first)) {
        seconds = parse_f64(first);
    }
    // An empty file leaves this unset. The upper bound stays under 2^64, about 1.845e19, because
    // casting a larger double would be undefined.
    if (!seconds || *seconds < 0 || *seconds >= 1.8e19) {
        return unexpected(SysInfoError::malformed(path));
    }
    return static_cast<std::uint64_t>(*seconds);
}

}  // namespace vesk::agent
