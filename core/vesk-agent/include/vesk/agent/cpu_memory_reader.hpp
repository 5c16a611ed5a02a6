#pragma once

#include <cstdint>
#include <vector>

#include <vesk/agent/file_buffer.hpp>
#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>
#include <vesk/util/fd.hpp>

namespace vesk::agent {

// CPU use and main memory, for the metrics thread.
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
    // The file, read from its start through the descriptor kept for it, opened first if need be.
    std::error_code read_kept(util::Fd& kept, const char* name);

    SystemPaths paths_;
    detail::FileBuffer buffer_;
    // Kept open: /proc makes the text afresh for each read from the start, and the open and close
    // that each second would otherwise cost are saved.
    util::Fd stat_;
    util::Fd meminfo_;
    Cpu total_;
    std::vector<Cpu> cpus_;  // indexed by CPU number
    std::uint64_t memory_used_ = 0;
    std::uint64_t memory_total_ = 0;
};

}  // namespace vesk::agent
