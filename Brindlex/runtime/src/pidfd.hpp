#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brindlex::detail {

// The system calls themselves: glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage,
// so C++ code cannot link them.
inline int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline bool pidfdSendSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

}  // namespace brindlex::detail
