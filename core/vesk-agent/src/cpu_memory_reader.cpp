/*
 * Turns /proc/stat and /proc/meminfo into CPU percentages and memory figures in bytes. CPU load is
 * the busy share of the ticks added since the previous reading, so the counters are kept between
 * calls and create() takes the first reading. Both files pass through the one buffer_, so each
 * must be parsed before the next is read. When a file cannot be read, refresh() leaves the figures
 * from it as they were.
 */
#include <vesk/agent/cpu_memory_reader.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "proc_text.hpp"

namespace vesk::agent {

expected<CpuMemoryReader, SysInfoError> CpuMemoryReader::create(SystemPaths paths) {
    CpuMemoryReader reader(std::move(paths));
    const auto stat = reader.paths_.proc / "stat";
    if (const auto ec = reader.read_kept(reader.stat_, "stat")) {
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

void CpuMemoryReader::refresh() {
    if (!read_kept(stat_, "stat")) {
        read_cpus();
    }
    read_memory();
}

// Success is an error code that tests false, which is why callers parse when the result is false.
// The descriptor stays open for later calls; a failed open is tried again on the next one.
std::error_code CpuMemoryReader::read_kept(util::Fd& kept, const char* name) {
    if (!kept) {
        kept.reset(::open((paths_.proc / name).c_str(), O_RDONLY | O_CLOEXEC));
        if (!kept) {
            return {errno, std::generic_category()};
        }
    }
    return buffer_.read_whole(kept.get());
}

// CPUs without a line in the last reading are skipped, so a position here is not a CPU number:
// with cpu1 offline, the second entry belongs to cpu2.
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
    // For example, busy going from 100 to 130 while all goes from 1000 to 1100 gives 30 of 100
    // ticks, 30 percent. Two readings within the same tick give 0 instead of a division by zero.
    auto update = [](Cpu& cpu, std::uint64_t busy, std::uint64_t all) {
        const std::uint64_t d_all = minus_or_zero(all, cpu.all);
        const std::uint64_t d_busy = minus_or_zero(busy, cpu.busy);
        cpu.percent = d_all == 0 ? 0.0f
                                 : static_cast<float>(100.0 * static_cast<double>(d_busy) /
                                                      static_cast<double>(d_all));
        // The kernel's iowait count can go down, so busy may grow by more than all: busy up 30 and
        // idle down 10 make 30 of 20 ticks, 150 percent before the clamp.
        cpu.percent = std::clamp(cpu.percent, 0.0f, 100.0f);
        cpu.busy = busy;
        cpu.all = all;
    };
    // A CPU that has gone offline keeps its counters but is left out until a line for it appears
    // again.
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
        const auto count = read_numbers(words, fields);
        // The fourth number is idle, without which no share can be computed. Later columns that
        // are missing stay 0.
        if (!count || *count < 4) {
            continue;
        }
        // Time spent waiting for I/O counts as idle, not as load.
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
        // The index is the CPU number: "cpu7" makes a list of four grow to eight. The reference
        // below is taken after this, because resizing may move the elements.
        if (*number >= cpus_.size()) {
            cpus_.resize(*number + 1);
        }
        Cpu& cpu = cpus_[*number];
        // Measured against zero counters, the first value would be the average since boot rather
        // than the current load.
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
    if (read_kept(meminfo_, "meminfo")) {
        return;
    }
    std::optional<std::uint64_t> total, available, free;
    Lines lines(buffer_.text());
    std::string_view line;
    // MemFree alone does not end the search, since it is only the substitute for MemAvailable.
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
        // The kernel's kB is 1024 bytes, so "16384 kB" becomes 16777216. A number without that
        // unit is kept as it is.
        if (words.next(unit) && unit == "kB") {
            *value *= 1024;
        }
        *slot = value;
    }
    // Without a total, both earlier figures stay, so total and used come from the same reading.
    if (!total) {
        return;
    }
    // Kernels before 3.14 have no MemAvailable.
    const std::uint64_t unused = available ? *available : free.value_or(0);
    // If neither MemAvailable nor MemFree was found, unused is 0 and all memory counts as used.
    memory_total_ = *total;
    memory_used_ = minus_or_zero(*total, unused);
}

}  // namespace vesk::agent
