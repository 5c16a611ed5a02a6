#include <vesk/agent/process_reader.hpp>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "proc_text.hpp"

namespace vesk::agent {

namespace {

// The second of the "Uid:" line's real, effective, saved and file-system user ids.
std::optional<std::uint32_t> effective_uid(std::string_view status) {
    Lines lines(status);
    std::string_view line;
    while (lines.next(line)) {
        if (!line.starts_with("Uid:")) {
            continue;
        }
        Words words(line.substr(4));
        std::string_view real, effective;
        if (!words.next(real) || !words.next(effective)) {
            return std::nullopt;
        }
        const auto value = parse_u64(effective);
        if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*value);
    }
    return std::nullopt;
}

}  // namespace

struct ProcessReader::Directory {
    explicit Directory(DIR* d) : dir(d) {}
    ~Directory() { ::closedir(dir); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* dir;
};

ProcessReader::ProcessReader(SystemPaths paths, std::unique_ptr<Directory> dir)
    : paths_(std::move(paths)), dir_(std::move(dir)) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0) {
        ticks_per_second_ = static_cast<double>(ticks);
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) {
        page_size_ = static_cast<std::uint64_t>(page);
    }
}

ProcessReader::ProcessReader(ProcessReader&&) noexcept = default;
ProcessReader& ProcessReader::operator=(ProcessReader&&) noexcept = default;
ProcessReader::~ProcessReader() = default;

expected<ProcessReader, SysInfoError> ProcessReader::create(SystemPaths paths) {
    DIR* dir = ::opendir(paths.proc.c_str());
    if (dir == nullptr) {
        return unexpected(SysInfoError::unreadable(paths.proc, {errno, std::generic_category()}));
    }
    return ProcessReader(std::move(paths), std::make_unique<Directory>(dir));
}

std::optional<double> ProcessReader::read_uptime_seconds() {
    if (buffer_.read_at(dirfd(dir_->dir), "uptime")) {
        return std::nullopt;
    }
    Words words(buffer_.text());
    std::string_view first;
    if (!words.next(first)) {
        return std::nullopt;
    }
    return parse_f64(first);
}

void ProcessReader::refresh() {
    // CPU shares are ticks over the time between two refreshes, measured on the same clock as the
    // ticks themselves, so that a fixture tree gives exact figures.
    const auto uptime = read_uptime_seconds();
    double elapsed_ticks = 0;
    if (uptime && last_uptime_ && *uptime > *last_uptime_) {
        elapsed_ticks = (*uptime - *last_uptime_) * ticks_per_second_;
    }
    last_uptime_ = uptime;

    ++generation_;
    std::size_t count = 0;
    ::rewinddir(dir_->dir);
    while (const dirent* entry = ::readdir(dir_->dir)) {
        const std::string_view name(entry->d_name);
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        if (count == processes_.size()) {
            processes_.emplace_back();
        }
        Seen seen;
        if (read_process(pid, elapsed_ticks, processes_[count], seen)) {
            seen_[pid] = seen;
            ++count;
        }
    }
    processes_.resize(count);
    // Processes that were not seen again have ended.
    std::erase_if(seen_, [&](const auto& entry) { return entry.second.generation != generation_; });
}

// One process into `out`; false when it cannot be read (it may have ended mid-read).
bool ProcessReader::read_process(int pid, double elapsed_ticks, Process& out, Seen& seen) {
    const int dir = dirfd(dir_->dir);
    char path[32];
    const auto prefix = std::to_chars(path, path + sizeof path - 8, pid).ptr;

    std::memcpy(prefix, "/stat", 6);
    if (buffer_.read_at(dir, path)) {
        return false;
    }
    // "pid (comm) state ...": the name may hold blanks and parentheses, so it ends at the last ')'.
    const std::string_view stat = buffer_.text();
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return false;
    }
    // After the name: state (field 3) ... utime (14), stime (15), starttime (22), rss (24).
    Words words(stat.substr(close + 1));
    std::uint64_t utime = 0, stime = 0, start_time = 0, rss_pages = 0;
    std::string_view word;
    int field = 3;
    for (; field <= 24 && words.next(word); ++field) {
        std::uint64_t* target = field == 14   ? &utime
                                : field == 15 ? &stime
                                : field == 22 ? &start_time
                                : field == 24 ? &rss_pages
                                              : nullptr;
        if (target == nullptr) {
            continue;
        }
        const auto value = parse_u64(word);
        if (!value) {
            return false;
        }
        *target = *value;
    }
    if (field <= 24) {
        return false;  // truncated
    }
    out.pid = pid;
    out.name.assign(stat.substr(open + 1, close - open - 1));
    out.memory = rss_pages * page_size_;

    seen.start_time = start_time;
    seen.cpu_ticks = utime + stime;
    seen.generation = generation_;
    out.cpu_percent = 0;
    const auto found = seen_.find(pid);
    const Seen* previous =
        found != seen_.end() && found->second.start_time == start_time ? &found->second : nullptr;
    if (previous != nullptr && elapsed_ticks > 0) {
        const std::uint64_t ticks = minus_or_zero(seen.cpu_ticks, previous->cpu_ticks);
        out.cpu_percent = static_cast<float>(100.0 * static_cast<double>(ticks) / elapsed_ticks);
    }

    // Kernel threads have no executable; other users' processes may refuse the link.
    std::memcpy(prefix, "/exe", 5);
    char target[4096];
    const ssize_t n = ::readlinkat(dir, path, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        // Without an executable the owner does not matter: the process counts as the system's.
        out.exe.reset();
        out.uid = 0;
        return true;
    }
    const std::string_view exe(target, static_cast<std::size_t>(n));
    if (!out.exe) {
        out.exe.emplace();
    }
    out.exe->assign(exe);

    seen.exe_hash = std::hash<std::string_view>{}(exe);
    if (previous != nullptr && previous->uid && previous->exe_hash == seen.exe_hash) {
        seen.uid = previous->uid;
    } else {
        std::memcpy(prefix, "/status", 8);
        if (buffer_.read_at(dir, path)) {
            return false;
        }
        seen.uid = effective_uid(buffer_.text());
        if (!seen.uid) {
            return false;
        }
    }
    out.uid = *seen.uid;
    return true;
}

}  // namespace vesk::agent
