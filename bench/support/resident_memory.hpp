#pragma once

// The resident memory of this process, for the soaks that watch it grow.

#include <unistd.h>

#include <fstream>

inline double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}
