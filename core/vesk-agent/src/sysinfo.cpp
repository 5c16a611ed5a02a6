/*
 * Turns the kernel's text files into figures for CPU, memory, network, disks, processes and
 * uptime. Each reader has a `create` that fails when its source cannot be read and a `refresh`
 * that reports no error. Kernel counters only accumulate, so the CPU, network and process readers
 * keep the last sample to compare the next one with. File text goes through a FileBuffer, and
 * Lines and Words cut views out of it without copying, so a view must be used or copied before the
 * same buffer is read again.
 */
#include <vesk/agent/sysinfo.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <vesk/util/fd.hpp>
#include <vesk/util/thread_name.hpp>

namespace vesk::agent {

namespace {

// --- Reading whole files ---

using util::Fd;

// --- Parsing text ---

// Walks a text line by line; the last line need not end with a newline.
class Lines {
  public:
    explicit Lines(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (rest_.empty()) {
            return false;
        }
        const auto end = rest_.find('\n');
        line = rest_.substr(0, end);
        // Without a newline `end` is npos, and `end + 1` would wrap to 0 and hand out the same
        // last line forever.
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        return true;
    }

  private:
    std::string_view rest_;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Walks the blank-separated words of a line.
class Words {
  public:
    explicit Words(std::string_view line) : rest_(line) {}

    // Skips leading blanks, then takes the run up to the next blank, so padded columns give no
    // empty words. False when only blanks are left, with `word` unchanged.
    bool next(std::string_view& word) {
        std::size_t i = 0;
        while (i < rest_.size() && is_blank(rest_[i])) {
            ++i;
        }
        if (i == rest_.size()) {
            return false;
        }
        std::size_t j = i;
        while (j < rest_.size() && !is_blank(rest_[j])) {
            ++j;
        }
        word = rest_.substr(i, j - i);
        rest_ = rest_.substr(j);
        return true;
    }

  private:
    std::string_view rest_;
};

// Accepts the text only when it is a number to its last character. from_chars takes no sign for an
// unsigned type and reports overflow, so "", "-1", "12kB" and values above 64 bits give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_f64(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which would spoil later arithmetic and casts.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A counter can step back between two samples, and plain unsigned subtraction would then wrap to a
// huge value. For 5 after 8 this gives 0.
std::uint64_t minus_or_zero(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

// The mount list writes blanks, tabs, newlines and backslashes in paths as three octal digits
// after a backslash ("\040" for a blank).
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                // Each digit is three bits: "\040" gives 0 << 6 | 4 << 3 | 0 = 32, a blank.
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The second of the "Uid:" line's real, effective, saved and file-system user ids.
std::optional<std::uint32_t> effective_uid(std::string_view status) {
    Lines lines(status);
    std::string_view line;
    while (lines.next(line)) {
        if (!line.starts_with("Uid:")) {
            continue;
        }
        // "Uid: 1000 0 0 0" gives 0. A line that is short, not numeric or above 32 bits gives
        // nullopt.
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

// --- FileBuffer ---

// Files of /proc report a size of 0, so a file is read until its end rather than by its size.
std::error_code detail::FileBuffer::read_at(int dir_fd, const char* path) {
    // Emptied first so that a failed open does not leave the previous file's contents behind. The
    // capacity is kept, so repeated reads reuse the storage.
    size_ = 0;
    Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return {errno, std::generic_category()};
    }
    for (;;) {
        // Keeps at least 4096 bytes free for each read. The first call allocates 16384; once more
        // than 12288 are filled, the buffer doubles to 32768 and the bytes read so far are copied
        // over.
        if (capacity_ - size_ < 4096) {
            const std::size_t grown = std::max<std::size_t>(capacity_ * 2, 16384);
            auto data = std::make_unique_for_overwrite<char[]>(grown);
            if (size_ > 0) {
                std::memcpy(data.get(), data_.get(), size_);
            }
            data_ = std::move(data);
            capacity_ = grown;
        }
        const ssize_t n = ::read(fd.get(), data_.get() + size_, capacity_ - size_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            size_ = 0;
            return {errno, std::generic_category()};
        }
        if (n == 0) {
            return {};
        }
        size_ += static_cast<std::size_t>(n);
    }
}

std::error_code detail::FileBuffer::read(const std::filesystem::path& path) {
    return read_at(AT_FDCWD, path.c_str());
}

// --- SysInfoError ---

SysInfoError SysInfoError::unreadable(std::filesystem::path path, std::error_code reason) {
    return SysInfoError(std::move(path), reason);
}

// The empty error code marks this kind of error: `message` tests it to tell bad contents from a
// failed read.
SysInfoError SysInfoError::malformed(std::filesystem::path path) {
    return SysInfoError(std::move(path), {});
}

std::string SysInfoError::message() const {
    if (reason_) {
        return "cannot read " + path_.string() + ": " + reason_.message();
    }
    return "unexpected contents in " + path_.string();
}

// --- CpuMemoryReader ---

expected<CpuMemoryReader, SysInfoError> CpuMemoryReader::create(SystemPaths paths) {
    CpuMemoryReader reader(std::move(paths));
    const auto stat = reader.paths_.proc / "stat";
    if (const auto ec = reader.buffer_.read(stat)) {
        return unexpected(SysInfoError::unreadable(stat, ec));
    }
    if (!reader.read_cpus()) {
        return unexpected(SysInfoError::malformed(stat));
    }
    // Creation is a baseline, not a measurement.
    reader.total_.percent = 0;
    for (auto& cpu : reader.cpus_) {
        cpu.percent = 0;
    }
    return reader;
}

// A failed read of stat leaves the previous CPU figures in place. Memory is read into the same
// buffer, so the CPU text must be parsed first.
void CpuMemoryReader::refresh() {
    if (!buffer_.read(paths_.proc / "stat")) {
        read_cpus();
    }
    read_memory();
}

// CPUs missing from the last parse are skipped, so a position is not a CPU number: with CPU 1
// offline, the second entry belongs to CPU 2.
std::vector<float> CpuMemoryReader::per_cpu_percent() const {
    std::vector<float> out;
    out.reserve(cpus_.size());
    for (const Cpu& cpu : cpus_) {
        if (cpu.present) {
            out.push_back(cpu.percent);
        }
    }
    return out;
}

// Parses `buffer_` as /proc/stat. False when it holds no line for all CPUs together.
bool CpuMemoryReader::read_cpus() {
    // The share of busy ticks since the last sample: busy going from 100 to 130 while all goes
    // from 400 to 500 gives 100 * 30 / 100 = 30. When no ticks passed the result is 0 instead of a
    // division by zero. The new counters become the base for the next call.
    auto update = [](Cpu& cpu, std::uint64_t busy, std::uint64_t all) {
        const std::uint64_t d_all = minus_or_zero(all, cpu.all);
        const std::uint64_t d_busy = minus_or_zero(busy, cpu.busy);
        cpu.percent = d_all == 0 ? 0.0f
                                 : static_cast<float>(100.0 * static_cast<double>(d_busy) /
                                                      static_cast<double>(d_all));
        // When the idle counter steps back, busy can grow more than all does: 10 busy ticks
        // against 6 in total would give 166 percent.
        cpu.percent = std::clamp(cpu.percent, 0.0f, 100.0f);
        cpu.busy = busy;
        cpu.all = all;
    };
    // Entries are only hidden and keep their counters, so a CPU that comes back is measured
    // against its last known ones.
    for (Cpu& cpu : cpus_) {
        cpu.present = false;
    }
    bool found_total = false;
    Lines lines(buffer_.text());
    std::string_view line;
    while (lines.next(line)) {
        if (!line.starts_with("cpu")) {
            // The CPU lines come first; nothing after them is needed.
            if (found_total) {
                break;
            }
            continue;
        }
        Words words(line);
        std::string_view label;
        words.next(label);
        // user nice system idle iowait irq softirq steal; guest time is already inside user.
        std::uint64_t fields[8] = {};
        int count = 0;
        std::string_view word;
        bool valid = true;
        while (count < 8 && words.next(word)) {
            const auto value = parse_u64(word);
            if (!value) {
                valid = false;
                break;
            }
            fields[count++] = *value;
        }
        // Four fields reach as far as idle, the least needed to tell busy from idle. Later ones
        // that the line lacks stay 0.
        if (!valid || count < 4) {
            continue;
        }
        const std::uint64_t idle = fields[3] + fields[4];
        const std::uint64_t busy =
            fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
        if (label == "cpu") {
            update(total_, busy, busy + idle);
            found_total = true;
            continue;
        }
        const auto number = parse_u64(label.substr(3));
        // Numbers are small and dense; a wild one would only cost memory.
        if (!number || *number >= 65536) {
            continue;
        }
        if (*number >= cpus_.size()) {
            cpus_.resize(*number + 1);
        }
        // Taken after the resize, which may move the elements and would leave an earlier reference
        // dangling.
        Cpu& cpu = cpus_[*number];
        if (cpu.all == 0 && cpu.busy == 0) {
            // First seen: a baseline only.
            cpu.busy = busy;
            cpu.all = busy + idle;
            cpu.percent = 0;
        } else {
            update(cpu, busy, busy + idle);
        }
        cpu.present = true;
    }
    return found_total;
}

void CpuMemoryReader::read_memory() {
    if (buffer_.read(paths_.proc / "meminfo")) {
        return;
    }
    std::optional<std::uint64_t> total, available, free;
    Lines lines(buffer_.text());
    std::string_view line;
    // Stops once total and available are known. MemFree does not end the search, because it is
    // only the fallback.
    while (lines.next(line) && !(total && available)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = key == "MemTotal"       ? &total
                                             : key == "MemAvailable" ? &available
                                             : key == "MemFree"      ? &free
                                                                     : nullptr;
        if (slot == nullptr) {
            continue;
        }
        Words words(line.substr(colon + 1));
        std::string_view number, unit;
        if (!words.next(number)) {
            continue;
        }
        auto value = parse_u64(number);
        if (!value) {
            continue;
        }
        // "1000 kB" becomes 1024000 bytes. A value without this unit is taken as it stands.
        if (words.next(unit) && unit == "kB") {
            *value *= 1024;
        }
        *slot = value;
    }
    if (!total) {
        return;
    }
    // Kernels before 3.14 have no MemAvailable.
    const std::uint64_t unused = available ? *available : free.value_or(0);
    memory_total_ = *total;
    memory_used_ = minus_or_zero(*total, unused);
}

// --- NetworkList ---

expected<NetworkList, SysInfoError> NetworkList::create(SystemPaths paths) {
    NetworkList list(std::move(paths));
    if (const auto ec = list.read(list.interfaces_)) {
        return unexpected(SysInfoError::unreadable(list.paths_.proc / "net" / "dev", ec));
    }
    // Bytes moved before creation are not counted: with previous equal to current, the difference
    // starts at 0.
    for (auto& interface : list.interfaces_) {
        interface.previous_received = interface.received;
        interface.previous_transmitted = interface.transmitted;
    }
    return list;
}

void NetworkList::refresh() {
    std::vector<NetworkInterface> fresh;
    fresh.reserve(interfaces_.size());
    // An unreadable list has no interfaces: those that come back later count as new rather than
    // adding everything they moved in the meantime to one cycle.
    read(fresh);
    for (auto& interface : fresh) {
        // Interfaces are matched by name. A known one takes its last counters as previous, so 1000
        // and then 1500 received bytes leave a difference of 500; a new one starts at 0.
        const auto old =
            std::find_if(interfaces_.begin(), interfaces_.end(),
                         [&](const NetworkInterface& i) { return i.name == interface.name; });
        if (old == interfaces_.end()) {
            interface.previous_received = interface.received;
            interface.previous_transmitted = interface.transmitted;
        } else {
            interface.previous_received = old->received;
            interface.previous_transmitted = old->transmitted;
        }
    }
    interfaces_ = std::move(fresh);
}

// /proc/net/dev: two header lines, then "name: rx_bytes rx_packets ... (8 receive counters)
// tx_bytes ..." per interface.
std::error_code NetworkList::read(std::vector<NetworkInterface>& out) {
    if (const auto ec = buffer_.read(paths_.proc / "net" / "dev")) {
        return ec;
    }
    Lines lines(buffer_.text());
    std::string_view line;
    while (lines.next(line)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;  // the headers
        }
        // Splitting at the colon rather than at blanks also works when the first counter touches
        // it, as in "eth0:123".
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && is_blank(name.front())) {
            name.remove_prefix(1);
        }
        if (name.empty() || name.find('|') != std::string_view::npos) {
            continue;
        }
        Words words(line.substr(colon + 1));
        // Nine fields reach from the received bytes at index 0 to the transmitted bytes at index
        // 8. A line with fewer, or with something other than a number among them, is skipped.
        std::uint64_t fields[9] = {};
        int count = 0;
        std::string_view word;
        bool valid = true;
        while (count < 9 && words.next(word)) {
            const auto value = parse_u64(word);
            if (!value) {
                valid = false;
                break;
            }
            fields[count++] = *value;
        }
        if (!valid || count < 9) {
            continue;
        }
        NetworkInterface interface;
        interface.name = std::string(name);
        interface.received = fields[0];
        interface.transmitted = fields[8];
        out.push_back(std::move(interface));
    }
    return {};
}

// --- DiskList ---

std::optional<DiskSpace> statvfs_space(const std::string& mount) {
    struct statvfs s {};
    if (::statvfs(mount.c_str(), &s) != 0) {
        return std::nullopt;
    }
    // Both counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. f_bavail
    // leaves out the blocks reserved for root, so total minus available includes them.
    return DiskSpace{static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize,
                     static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize};
}

expected<DiskList, SysInfoError> DiskList::create(SystemPaths paths, SpaceOf space_of) {
    DiskList list(std::move(paths), std::move(space_of));
    const auto mounts = list.paths_.proc / "mounts";
    if (const auto ec = list.buffer_.read(mounts)) {
        return unexpected(SysInfoError::unreadable(mounts, ec));
    }
    list.read(list.disks_);
    return list;
}

// Builds the list afresh. When the mount list cannot be read the result is an empty list, not the
// old one.
void DiskList::refresh() {
    std::vector<Disk> fresh;
    if (!buffer_.read(paths_.proc / "mounts")) {
        read(fresh);
    }
    disks_ = std::move(fresh);
}

// Parses `buffer_` as the mount list. A disk is a file system on a block device, plus whatever is
// mounted at "/" (an overlay in a container). Network and pseudo file systems are left out:
// asking a hung network server for its space would stall the sampler.
void DiskList::read(std::vector<Disk>& out) {
    Lines lines(buffer_.text());
    std::string_view line;
    while (lines.next(line)) {
        Words words(line);
        std::string_view source, target;
        if (!words.next(source) || !words.next(target)) {
            continue;
        }
        Disk disk;
        disk.name = unescape_mount_field(source);
        disk.mount = unescape_mount_field(target);
        // This check must stay ahead of the space query, since that query is what can hang.
        if (!disk.name.starts_with("/dev/") && disk.mount != "/") {
            continue;
        }
        const auto space = space_of_(disk.mount);
        // A mount whose space is not known is left out. It does not displace an earlier entry for
        // the same point, because that happens only further down.
        if (!space) {
            continue;
        }
        disk.total = space->total;
        disk.available = space->available;
        disk.removable = disk.name.starts_with("/dev/") && is_removable(disk.name);
        // A later mount on the same point hides the earlier one.
        std::erase_if(out, [&](const Disk& d) { return d.mount == disk.mount; });
        out.push_back(std::move(disk));
    }
}

// The flag belongs to the whole disk: a partition ("sdb1", "nvme0n1p2", "mmcblk0p1") asks its
// parent ("sdb", "nvme0n1", "mmcblk0").
bool DiskList::is_removable(const std::string& device) {
    std::string name = device.substr(device.rfind('/') + 1);
    std::string parent = name;
    // Trailing digits go first: "sdb1" becomes "sdb" and "nvme0n1p2" becomes "nvme0n1p".
    while (!parent.empty() && parent.back() >= '0' && parent.back() <= '9') {
        parent.pop_back();
    }
    // A 'p' after a digit separates the partition number, so "nvme0n1p" becomes "nvme0n1". After a
    // letter it belongs to the name: "sdp1" stays at "sdp".
    if (parent.size() >= 2 && parent.back() == 'p' && parent[parent.size() - 2] >= '0' &&
        parent[parent.size() - 2] <= '9') {
        parent.pop_back();
    }
    detail::FileBuffer flag;
    // The device's own name comes first, because a whole disk such as "nvme0n1" may itself end in
    // a digit. The first flag that can be read decides; without one the disk counts as not
    // removable.
    for (const std::string& candidate : {name, parent}) {
        if (candidate.empty() || candidate == "." || candidate == "..") {
            continue;
        }
        if (!flag.read(paths_.sys / "block" / candidate / "removable")) {
            return flag.text().starts_with('1');
        }
    }
    return false;
}

// --- ProcessReader ---

struct ProcessReader::Directory {
    // Owns an open directory stream, which must not be null. Copying is deleted because two owners
    // would close it twice.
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

// Defaulted here, where Directory is complete, because destroying the unique_ptr needs its full
// definition.
ProcessReader::ProcessReader(ProcessReader&&) noexcept = default;
ProcessReader& ProcessReader::operator=(ProcessReader&&) noexcept = default;
ProcessReader::~ProcessReader() = default;

expected<ProcessReader, SysInfoError> ProcessReader::create(SystemPaths paths) {
    // The stream stays open as long as the reader lives, and the process files are opened relative
    // to it.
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
    // Two uptimes are needed, so the first refresh reports a share of 0. Going from 100.0 to 102.0
    // seconds at 100 ticks per second gives 200 elapsed ticks.
    if (uptime && last_uptime_ && *uptime > *last_uptime_) {
        elapsed_ticks = (*uptime - *last_uptime_) * ticks_per_second_;
    }
    // Stored even when empty: after a failed read the next refresh has no base either and reports
    // 0 again.
    last_uptime_ = uptime;

    ++generation_;
    std::size_t count = 0;
    ::rewinddir(dir_->dir);
    // The stream is kept between refreshes and stands at its end after a full pass; without the
    // rewind, a second refresh would list nothing.
    while (const dirent* entry = ::readdir(dir_->dir)) {
        const std::string_view name(entry->d_name);
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        // Elements from the last refresh are overwritten in place, which reuses their storage.
        // `count` advances only on success, so a slot half filled by a failed process goes to the
        // next one or is cut off by the resize.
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
    // The last 8 bytes are held back for the longest suffix, "/status" with its terminating zero.
    // to_chars writes no terminator, so each memcpy below copies the suffix together with its own.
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
    // Fields that are not needed are skipped before parsing, since some can be negative. `field`
    // ends at 25 only when field 24 was there.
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
    // Copied now because `stat` points into `buffer_`, which the read of "/status" below
    // overwrites.
    out.name.assign(stat.substr(open + 1, close - open - 1));
    out.memory = rss_pages * page_size_;

    seen.start_time = start_time;
    seen.cpu_ticks = utime + stime;
    seen.generation = generation_;
    out.cpu_percent = 0;
    // Process ids are reused, so only an entry with the same start time is the same process. The
    // pointer stays valid because `refresh` stores into `seen_` only after this method returns.
    const auto found = seen_.find(pid);
    const Seen* previous =
        found != seen_.end() && found->second.start_time == start_time ? &found->second : nullptr;
    if (previous != nullptr && elapsed_ticks > 0) {
        // 50 ticks in 200 elapsed ones give 25. A process busy on several CPUs can go above 100.
        const std::uint64_t ticks = minus_or_zero(seen.cpu_ticks, previous->cpu_ticks);
        out.cpu_percent = static_cast<float>(100.0 * static_cast<double>(ticks) / elapsed_ticks);
    }

    // Kernel threads have no executable; other users' processes may refuse the link.
    std::memcpy(prefix, "/exe", 5);
    char target[4096];
    const ssize_t n = ::readlinkat(dir, path, target, sizeof target);
    // readlinkat cuts a long path without an error, so a result that fills the buffer may be
    // incomplete and is treated like a missing executable.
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
    // The owner is kept along with the executable's hash. "/status" is read only when no owner is
    // known for this process yet or its executable changed, which spares a file read per process.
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

// --- Uptime ---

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
    // Casting a double beyond the integer's range is undefined; 1.8e19 lies just under 2^64, about
    // 1.845e19. The cast drops the fraction, so 12345.67 becomes 12345.
    if (!seconds || *seconds < 0 || *seconds >= 1.8e19) {
        return unexpected(SysInfoError::malformed(path));
    }
    return static_cast<std::uint64_t>(*seconds);
}

// --- ScopedThreadName ---

ScopedThreadName::ScopedThreadName(const char* name) {
    // The old name must be saved before the thread is renamed. `restore_` records whether that
    // worked, so that the destructor does not apply a name that was not read.
    restore_ = ::pthread_getname_np(::pthread_self(), previous_, sizeof previous_) == 0;
    util::name_this_thread(name);
}

ScopedThreadName::~ScopedThreadName() {
    // Renames the thread that runs the destructor, so the object must end on the thread that
    // created it.
    if (restore_) {
        util::name_this_thread(previous_);
    }
}

}  // namespace vesk::agent
