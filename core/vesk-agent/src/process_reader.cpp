#include <vesk/agent/process_reader.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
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

// The kernel's mark of its own threads among a process's flags (PF_KTHREAD).
constexpr std::uint64_t KERNEL_THREAD = 0x00200000;

// What the scan takes from a process's stat line.
struct StatFields {
    std::string_view name;
    std::uint64_t flags = 0;
    std::uint64_t cpu_ticks = 0;  // user and system
    std::uint64_t start_time = 0;
    std::uint64_t rss_pages = 0;
};

// "pid (comm) state ...\n": the name may hold blanks and parentheses, so it ends at the last ')'.
// Without the line's end the text was cut short.
std::optional<StatFields> parse_stat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        !stat.ends_with('\n')) {
        return std::nullopt;
    }
    // After the name: state (field 3) ... flags (9), utime (14), stime (15), starttime (22),
    // rss (24).
    Words words(stat.substr(close + 1));
    std::uint64_t flags = 0, utime = 0, stime = 0, start_time = 0, rss_pages = 0;
    std::string_view word;
    int field = 3;
    for (; field <= 24 && words.next(word); ++field) {
        std::uint64_t* target = field == 9    ? &flags
                                : field == 14 ? &utime
                                : field == 15 ? &stime
                                : field == 22 ? &start_time
                                : field == 24 ? &rss_pages
                                              : nullptr;
        if (target == nullptr) {
            continue;
        }
        const auto value = parse_u64(word);
        if (!value) {
            return std::nullopt;
        }
        *target = *value;
    }
    if (field <= 24) {
        return std::nullopt;  // truncated
    }
    return StatFields{.name = stat.substr(open + 1, close - open - 1),
                      .flags = flags,
                      .cpu_ticks = utime + stime,
                      .start_time = start_time,
                      .rss_pages = rss_pages};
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
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        max_kept_files_ = static_cast<std::size_t>(std::min<rlim_t>(files.rlim_cur / 4, 1024));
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
    if (buffer_.read_whole_at(dirfd(dir_->dir), "uptime")) {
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
        if (read_process(pid, elapsed_ticks, processes_[count])) {
            ++count;
        }
    }
    processes_.resize(count);
    // Processes that were not seen again have ended.
    std::erase_if(seen_, [&](const auto& entry) { return entry.second.generation != generation_; });
    kept_files_ = static_cast<std::size_t>(std::count_if(
        seen_.begin(), seen_.end(), [](const auto& entry) { return bool(entry.second.stat); }));
}

void ProcessReader::close_files() {
    for (auto& [pid, seen] : seen_) {
        seen.stat.reset();
    }
    kept_files_ = 0;
}

// The stat file of the process whose folder `path` names into the buffer: through the file kept
// open for it when there is one, else opened into `opened`.
bool ProcessReader::read_stat(int dir, const char* path, Seen* known, util::Fd& opened) {
    if (known != nullptr && known->stat) {
        if (!buffer_.read_whole(known->stat.get())) {
            return true;
        }
        // Its process has ended; the pid may be another's now.
        known->stat.reset();
    }
    opened.reset(::openat(dir, path, O_RDONLY | O_CLOEXEC));
    return opened && !buffer_.read_whole(opened.get());
}

// One process into `out`.
bool ProcessReader::read_process(int pid, double elapsed_ticks, Process& out) {
    const int dir = dirfd(dir_->dir);
    char path[32];
    // Room after the number for the longest name, "/schedstat".
    char* const file = std::to_chars(path, path + sizeof path - 11, pid).ptr;

    std::memcpy(file, "/stat", 6);
    auto known = seen_.find(pid);
    if (known != seen_.end() && known->second.run_ns) {
        if (known->second.stat && !buffer_.read_whole(known->second.stat.get())) {
            return read_kernel_thread(pid, known->second, elapsed_ticks, out);
        }
        // It has ended, and its pid may be another's now, or the scans paused: known afresh.
        seen_.erase(known);
        known = seen_.end();
    }
    util::Fd opened;
    if (!read_stat(dir, path, known == seen_.end() ? nullptr : &known->second, opened)) {
        return false;
    }
    const auto fields = parse_stat(buffer_.text());
    if (!fields) {
        return false;
    }
    const auto [name, flags, cpu_ticks, start_time, rss_pages] = *fields;
    // Copied before the buffer is read again.
    out.name.assign(name);

    const bool added = known == seen_.end();
    Seen& seen = added ? seen_.try_emplace(pid).first->second : known->second;
    const bool same_process = !added && seen.start_time == start_time;
    out.cpu_percent = 0;
    if (same_process && elapsed_ticks > 0) {
        const std::uint64_t ticks = minus_or_zero(cpu_ticks, seen.cpu_ticks);
        out.cpu_percent = static_cast<float>(100.0 * static_cast<double>(ticks) / elapsed_ticks);
    }
    const bool same_program =
        same_process && seen.name == out.name &&
        (generation_ + static_cast<std::uint64_t>(pid)) % EXECUTABLE_RECHECK != 0;
    const bool kernel_thread = (flags & KERNEL_THREAD) != 0;
    if (kernel_thread) {
        // Most of the table on a desktop: a kernel thread never has an executable to link to, so
        // asking for one only costs a system call that fails.
        seen.exe.reset();
        seen.uid.reset();
    } else if (!same_program && !read_executable(path, file, seen, same_process)) {
        // Not seen in this refresh: dropped at its end unless read again.
        seen.generation = 0;
        return false;
    }
    seen.start_time = start_time;
    seen.cpu_ticks = cpu_ticks;
    seen.generation = generation_;
    seen.name = out.name;
    if (kernel_thread && schedstat_counts_ && kept_files_ < max_kept_files_) {
        follow_kernel_thread(dir, path, file, seen, cpu_ticks);
    }
    if (opened && !seen.run_ns && kept_files_ < max_kept_files_) {
        seen.stat = std::move(opened);
        ++kept_files_;
    }

    out.pid = pid;
    out.memory = rss_pages * page_size_;
    if (seen.exe) {
        if (!out.exe) {
            out.exe.emplace();
        }
        out.exe->assign(*seen.exe);
        out.uid = *seen.uid;
    } else {
        // Without an executable the owner does not matter: the process counts as the system's.
        out.exe.reset();
        out.uid = 0;
    }
    return true;
}

// A kernel thread followed through its schedstat file, read into the buffer: its run time since
// the previous refresh into `out`. One that did not run adds nothing to the tile and is left out.
bool ProcessReader::read_kernel_thread(int pid, Seen& seen, double elapsed_ticks, Process& out) {
    Words words(buffer_.text());
    std::string_view first;
    const auto run_ns = words.next(first) ? parse_u64(first) : std::nullopt;
    if (!run_ns) {
        seen.stat.reset();
        seen.run_ns.reset();
        return false;
    }
    const std::uint64_t ran = minus_or_zero(*run_ns, *seen.run_ns);
    seen.run_ns = run_ns;
    seen.generation = generation_;
    if (ran == 0) {
        return false;
    }
    out.pid = pid;
    out.name = seen.name;
    out.exe.reset();
    out.uid = 0;
    out.memory = 0;
    out.cpu_percent = 0;
    if (elapsed_ticks > 0) {
        const double elapsed_ns = elapsed_ticks / ticks_per_second_ * 1e9;
        out.cpu_percent = static_cast<float>(100.0 * static_cast<double>(ran) / elapsed_ns);
    }
    return true;
}

void ProcessReader::follow_kernel_thread(int dir, char* path, char* file, Seen& seen,
                                         std::uint64_t cpu_ticks) {
    std::memcpy(file, "/schedstat", 11);
    util::Fd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC));
    if (!fd || buffer_.read_whole(fd.get())) {
        return;
    }
    Words words(buffer_.text());
    std::string_view first;
    const auto run_ns = words.next(first) ? parse_u64(first) : std::nullopt;
    if (!run_ns) {
        return;
    }
    if (*run_ns == 0 && cpu_ticks > 0) {
        schedstat_counts_ = false;
        return;
    }
    seen.stat = std::move(fd);
    seen.run_ns = run_ns;
    ++kept_files_;
}

// The executable of the process whose folder `path` names, with `file` the place for a name
// within it, and its owner when the executable changed; false when the owner cannot be read.
bool ProcessReader::read_executable(char* path, char* file, Seen& seen, bool same_process) {
    const int dir = dirfd(dir_->dir);
    // Kernel threads have no executable; other users' processes may refuse the link.
    std::memcpy(file, "/exe", 5);
    char target[4096];
    const ssize_t n = ::readlinkat(dir, path, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        seen.exe.reset();
        seen.uid.reset();
        return true;
    }
    const std::string_view exe(target, static_cast<std::size_t>(n));
    if (same_process && seen.exe == exe && seen.uid) {
        return true;
    }
    seen.exe.emplace(exe);
    std::memcpy(file, "/status", 8);
    if (buffer_.read_at(dir, path)) {
        return false;
    }
    seen.uid = effective_uid(buffer_.text());
    return seen.uid.has_value();
}

}  // namespace vesk::agent
