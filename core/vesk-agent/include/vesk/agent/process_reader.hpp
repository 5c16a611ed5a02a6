#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <vesk/agent/file_buffer.hpp>
#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>
#include <vesk/util/fd.hpp>

namespace vesk::agent {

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

    // Every process, but a kernel thread only when it ran since the previous refresh: one that
    // did not adds nothing to any figure of the tile.
    const std::vector<Process>& processes() const { return processes_; }

    // Closes the files kept open between refreshes, for a pause of the scans: no descriptor is
    // held while nobody looks. The next refresh opens them again.
    void close_files();

    // A cached executable is read again this many refreshes later at the latest (each pid in a
    // refresh of its own), in case a program replaced itself with one of the same name.
    static constexpr std::uint64_t EXECUTABLE_RECHECK = 15;

  private:
    struct Seen {
        std::uint64_t start_time = 0;  // tells a reused pid from the process that had it before
        std::uint64_t cpu_ticks = 0;
        std::uint64_t generation = 0;  // of the latest refresh that saw the process
        // The executable, kept while the process runs the same program: its link costs a system
        // call per process and scan, and is refused for most of the system's processes. Starting
        // another program keeps the pid and the start time but renames the process.
        std::string name;
        std::optional<std::string> exe;
        // The owner, kept while the executable stays the same: reading it costs the kernel as
        // much as all the rest, and a process changes owner by starting a program (su, sudo, a
        // setuid program), hardly ever in mid-run.
        std::optional<std::uint32_t> uid;
        // The process's stat file, or for a kernel thread its schedstat file, kept open: read
        // again from its start, it is made afresh, and the open and close that each scan would
        // otherwise cost per process are saved. Once the process has ended it reads no more, also
        // when its pid is taken by a new process.
        util::Fd stat;
        // Set while `stat` is the schedstat file of a kernel thread: the nanoseconds it has run.
        // A kernel thread is one thread, with no memory and no program of its own, so its time
        // on the CPU is all that the tile takes from it; schedstat gives that time exactly, in
        // three numbers, where stat makes the kernel write fifty-two.
        std::optional<std::uint64_t> run_ns;
    };
    struct Directory;

    ProcessReader(SystemPaths paths, std::unique_ptr<Directory> dir);
    std::optional<double> read_uptime_seconds();
    // Each false when the process cannot be read (it may have ended mid-read), or, for a kernel
    // thread that did not run, when it has nothing for the tile.
    bool read_process(int pid, double elapsed_ticks, Process& out);
    bool read_kernel_thread(int pid, Seen& seen, double elapsed_ticks, Process& out);
    bool read_stat(int dir, const char* path, Seen* known, util::Fd& opened);
    // Starts following a kernel thread through its schedstat file when the system keeps one.
    void follow_kernel_thread(int dir, char* path, char* file, Seen& seen, std::uint64_t cpu_ticks);
    bool read_executable(char* path, char* file, Seen& seen, bool same_process);

    SystemPaths paths_;
    std::unique_ptr<Directory> dir_;
    detail::FileBuffer buffer_;
    std::vector<Process> processes_;
    std::unordered_map<int, Seen> seen_;
    std::uint64_t generation_ = 0;
    std::optional<double> last_uptime_;  // seconds, when the previous refresh ran
    // False once a kernel thread that ran showed no run time in schedstat (a kernel built
    // without it writes zeros there): stat serves every process then.
    bool schedstat_counts_ = true;
    double ticks_per_second_ = 100;
    std::uint64_t page_size_ = 4096;
    // Stat files kept open, at most a share of the descriptors the process may have: the app
    // shares them, and many programs still use select(), which takes none past 1024.
    std::size_t kept_files_ = 0;
    std::size_t max_kept_files_ = 0;
};

}  // namespace vesk::agent
