#pragma once

// Reading the computer's figures on Linux: CPU use and memory for the metrics thread, network
// counters, disks, processes and the uptime for the sampler thread. Everything is read from the
// text files of /proc and /sys and from statvfs; the roots are parameters, so that tests read
// fixture trees.
//
// Each reader is created once and refreshed in place: rates and CPU shares are the differences
// between two consecutive refreshes. A refresh never fails: an entry that cannot be read (a
// process that ended mid-read, a truncated line) is missing from that refresh.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <vesk/expected.hpp>

namespace vesk::agent {

// Why a reader could not be created: the file or folder that could not be read, and the system's
// reason.
class SysInfoError {
  public:
    static SysInfoError unreadable(std::filesystem::path path, std::error_code reason);
    // The file was read but holds nothing this reader understands.
    static SysInfoError malformed(std::filesystem::path path);

    // "cannot read {path}: {reason}" or "unexpected contents in {path}".
    std::string message() const;

    friend bool operator==(const SysInfoError&, const SysInfoError&) = default;

  private:
    SysInfoError(std::filesystem::path path, std::error_code reason)
        : path_(std::move(path)), reason_(reason) {}

    std::filesystem::path path_;
    std::error_code reason_;  // empty for malformed contents
};

namespace detail {

// The contents of the latest whole-file read, in storage kept between reads: once warmed up, a
// refresh neither allocates nor clears memory for its files.
class FileBuffer {
  public:
    std::string_view text() const { return {data_.get(), size_}; }
    // Replaces the contents with those of the file at `path`, relative to the folder `dir_fd`
    // (or AT_FDCWD); after a failure they are empty.
    std::error_code read_at(int dir_fd, const char* path);
    std::error_code read(const std::filesystem::path& path);

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace detail

// Where the readers look. Tests point both at fixture trees.
struct SystemPaths {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

// --- CPU use and main memory (the metrics thread) ---

class CpuMemoryReader {
  public:
    // Reads the CPU counters once, so that the first refresh gives the use since creation.
    static expected<CpuMemoryReader, SysInfoError> create(SystemPaths paths = {});

    // Reads the CPU counters and the memory figures again.
    void refresh();

    // Use since the previous refresh in percent, 0 to 100: of all CPUs together, and of each
    // logical CPU in the order of the system's numbering.
    float cpu_percent() const { return total_.percent; }
    std::vector<float> per_cpu_percent() const;
    std::uint64_t memory_used_bytes() const { return memory_used_; }
    std::uint64_t memory_total_bytes() const { return memory_total_; }

  private:
    struct Cpu {
        std::uint64_t busy = 0;
        std::uint64_t all = 0;
        float percent = 0;
        bool present = false;  // listed in the latest reading (CPUs can go offline)
    };

    explicit CpuMemoryReader(SystemPaths paths) : paths_(std::move(paths)) {}
    bool read_cpus();
    void read_memory();

    SystemPaths paths_;
    detail::FileBuffer buffer_;
    Cpu total_;
    std::vector<Cpu> cpus_;  // indexed by CPU number
    std::uint64_t memory_used_ = 0;
    std::uint64_t memory_total_ = 0;
};

// --- Network interfaces ---

struct NetworkInterface {
    std::string name;  // raw bytes as the system gives them
    std::uint64_t received = 0;
    std::uint64_t previous_received = 0;
    std::uint64_t transmitted = 0;
    std::uint64_t previous_transmitted = 0;
};

class NetworkList {
  public:
    // Reads the counters once: the latest and previous values start out equal.
    static expected<NetworkList, SysInfoError> create(SystemPaths paths = {});

    // Moves every latest counter to previous and reads new ones. Interfaces that are gone are
    // removed; one seen for the first time gets equal latest and previous counters.
    void refresh();

    const std::vector<NetworkInterface>& interfaces() const { return interfaces_; }

  private:
    explicit NetworkList(SystemPaths paths) : paths_(std::move(paths)) {}
    std::error_code read(std::vector<NetworkInterface>& out);

    SystemPaths paths_;
    detail::FileBuffer buffer_;
    std::vector<NetworkInterface> interfaces_;
};

// --- Disks ---

struct DiskSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0;  // to unprivileged users, as `df` shows it
};

struct Disk {
    std::string name;   // the mounted device, raw bytes
    std::string mount;  // the mount point, raw bytes
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool removable = false;
};

// The space of the file system mounted at a path, or nothing when it cannot be asked.
using SpaceOf = std::function<std::optional<DiskSpace>(const std::string& mount)>;

// statvfs on the real system.
std::optional<DiskSpace> statvfs_space(const std::string& mount);

class DiskList {
  public:
    // The mount list is `paths.proc`/mounts; removability comes from
    // `paths.sys`/block/<disk>/removable.
    static expected<DiskList, SysInfoError> create(SystemPaths paths = {},
                                                   SpaceOf space_of = statvfs_space);

    // Reads the mount list and each disk's space again; disks that are gone are removed.
    void refresh();

    const std::vector<Disk>& disks() const { return disks_; }

  private:
    DiskList(SystemPaths paths, SpaceOf space_of)
        : paths_(std::move(paths)), space_of_(std::move(space_of)) {}
    void read(std::vector<Disk>& out);
    bool is_removable(const std::string& device);

    SystemPaths paths_;
    SpaceOf space_of_;
    detail::FileBuffer buffer_;
    std::vector<Disk> disks_;
};

// --- Processes ---

struct Process {
    int pid = 0;
    std::string name;                // the kernel's short command name, raw bytes
    std::optional<std::string> exe;  // absent for kernel threads and unreadable links
    std::uint32_t uid = 0;           // the effective user; read only when `exe` is present
    float cpu_percent = 0;           // of one CPU since the previous refresh (0 when new)
    std::uint64_t memory = 0;        // resident bytes
};

class ProcessReader {
  public:
    // Opens the process table; reads nothing yet.
    static expected<ProcessReader, SysInfoError> create(SystemPaths paths = {});

    ProcessReader(ProcessReader&&) noexcept;
    ProcessReader& operator=(ProcessReader&&) noexcept;
    ~ProcessReader();

    // Reads every process again; processes that ended are removed.
    void refresh();

    const std::vector<Process>& processes() const { return processes_; }

  private:
    struct Seen {
        std::uint64_t start_time = 0;  // tells a reused pid from the process that had it before
        std::uint64_t cpu_ticks = 0;
        std::uint64_t generation = 0;  // of the latest refresh that saw the process
        // The owner, kept while the executable stays the same: reading it costs the kernel as
        // much as all the rest, and a process changes owner by starting a program (su, sudo, a
        // setuid program), hardly ever in mid-run.
        std::optional<std::uint32_t> uid;
        std::size_t exe_hash = 0;
    };
    struct Directory;

    ProcessReader(SystemPaths paths, std::unique_ptr<Directory> dir);
    std::optional<double> read_uptime_seconds();
    bool read_process(int pid, double elapsed_ticks, Process& out, Seen& seen);

    SystemPaths paths_;
    std::unique_ptr<Directory> dir_;
    detail::FileBuffer buffer_;
    std::vector<Process> processes_;
    std::unordered_map<int, Seen> seen_;
    std::uint64_t generation_ = 0;
    std::optional<double> last_uptime_;  // seconds, when the previous refresh ran
    double ticks_per_second_ = 100;
    std::uint64_t page_size_ = 4096;
};

// Whole seconds since the system started.
expected<std::uint64_t, SysInfoError> read_uptime(const SystemPaths& paths = {});

// Names the calling thread while it lives and gives back the previous name after: the metrics and
// sampler loops borrow a pool thread for their whole life, and the system's thread lists should
// show which loop it runs.
class ScopedThreadName {
  public:
    explicit ScopedThreadName(const char* name);
    ~ScopedThreadName();
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

  private:
    char previous_[16] = {};
    bool restore_ = false;
};

}  // namespace vesk::agent
