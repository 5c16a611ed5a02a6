#pragma once

// Reading the computer's figures on Linux: CPU use and memory for the metrics thread, network
// counters, disks, processes and the uptime for the sampler thread, one reader each. Everything is
// read from the text files of /proc and /sys and from statvfs; the roots are parameters, so that
// tests read fixture trees.
//
// Each reader is created once and refreshed in place: rates and CPU shares are the differences
// between two consecutive refreshes. A refresh never fails: an entry that cannot be read (a
// process that ended mid-read, a truncated line) is missing from that refresh.

#include <filesystem>

namespace vesk::agent {

// Where the readers look. Tests point both at fixture trees.
struct SystemPaths {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

}  // namespace vesk::agent
