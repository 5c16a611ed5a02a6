#pragma once

#include <cstdint>
#include <vector>

#include <vesk/agent/file_buffer.hpp>
#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>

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

    SystemPaths paths_;
    detail::FileBuffer buffer_;
    Cpu total_;
    std::vector<Cpu> cpus_;  // indexed by CPU number
    std::uint64_t memory_used_ = 0;
    std::uint64_t memory_total_ = 0;
};

}  // namespace vesk::agent
