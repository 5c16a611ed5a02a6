/*
 * Sets the kernel's limits on the calling process. Memory and processor time are counted from what
 * is already used, so each limit is the present use plus the allowance. Only limitAddressSpace
 * tells its caller whether it worked.
 */
#include "process_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace brindlex {

void forbidCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

bool limitAddressSpace(std::size_t more) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    // The first field of statm is the total program size in pages.
    if (!(statm >> pages)) {
        return false;
    }
    const auto bytes = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + more;
    // With the hard limit lowered too, an unprivileged process cannot raise it again.
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

void limitProcessorTime(std::chrono::seconds more) {
    rusage usage{};
    rlimit limit{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || ::getrlimit(RLIMIT_CPU, &limit) != 0) {
        return;
    }
    // With 2.3 seconds used and 5 more allowed, the soft limit becomes 3 + 5 = 8. The hard limit
    // stays as it was, so a later call can move the soft one up.
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Past the soft limit the kernel sends SIGXCPU, whose default ends the process.
    limit.rlim_cur = static_cast<rlim_t>(std::ceil(used)) + static_cast<rlim_t>(more.count());
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
    }
    ::setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace brindlex
