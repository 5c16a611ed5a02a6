/*
 * Collects the JSON objects from the session files below the home folder, each with its file's
 * modification time, and judges by a session's pid whether its process may still exist. The two
 * functions are independent: sessionFiles lists dead sessions too, and callers decide what to do
 * with them. A file that cannot be used is skipped without a report, and a folder that cannot be
 * listed ends the loop with what was gathered so far.
 */
#include <brindlex/services/session_files.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <brindlex/runtime/home.hpp>

namespace brindlex {

namespace {

constexpr std::size_t maxSessionFileSize = 65535;

struct SmallFile {
    std::string bytes;
    timespec written;
};

// The whole file when it is a regular file of at most `limit` bytes.
std::optional<SmallFile> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO in the folder must not hold us; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<SmallFile> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // One byte more than allowed, so an oversized file shows itself without relying on the
        // reported size: with a limit of 65535, a file of exactly that size ends in a read of 0
        // and is kept, while a 65536th byte makes size exceed the limit.
        std::string bytes(limit + 1, '\0');
        std::size_t size = 0;
        ssize_t n = 0;
        while (size < bytes.size() &&
               (n = ::read(fd, bytes.data() + size, bytes.size() - size)) > 0) {
            size += static_cast<std::size_t>(n);
        }
        if (n >= 0 && size <= limit) {
            bytes.resize(size);
            // The time was taken before the bytes were read, so a write during the reading can
            // leave it older than the content.
            content = SmallFile{std::move(bytes), info.st_mtim};
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

std::vector<SessionFile> sessionFiles() {
    std::vector<SessionFile> sessions;
    const auto home = homeFolder();
    if (!home) {
        return sessions;
    }
    std::error_code error;
    std::filesystem::directory_iterator entry(*home / ".claude" / "sessions", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (entry->path().extension() != ".json") {
            continue;
        }
        const auto file = readSmallFile(entry->path(), maxSessionFileSize);
        if (!file) {
            continue;
        }
        // With exceptions off, malformed text such as a half-written file gives a discarded value,
        // which is no object.
        auto session = nlohmann::json::parse(file->bytes, nullptr, false);
        if (session.is_object()) {
            sessions.push_back({std::move(session), file->written});
        }
    }
    return sessions;
}

// Answers true when in doubt: a session without an integer pid may run.
bool sessionMayRun(const nlohmann::json& session) {
    const auto pid = session.find("pid");
    if (pid == session.end() || !pid->is_number_integer()) {
        return true;
    }
    // kill() reads 0 and negative ids as process groups; such an id names no single process.
    const std::int64_t value = pid->is_number_unsigned() && pid->get<std::uint64_t>() > INT64_MAX
                                   ? -1
                                   : pid->get<std::int64_t>();
    // Checked before the cast, which could otherwise turn 4294967297 into process 1.
    if (value <= 0 || value > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    // Signal 0 only tests for existence. EPERM means that the process exists but belongs to
    // someone else, so ESRCH alone counts as gone.
    return ::kill(static_cast<pid_t>(value), 0) == 0 || errno != ESRCH;
}

}  // namespace brindlex
