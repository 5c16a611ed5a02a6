#include <brindlex/runtime/never_destroyed.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace brindlex {

namespace {

using SteadyClock = std::chrono::steady_clock;

// poll() until `deadline`: the number of ready descriptors, 0 once the deadline has passed.
int pollUntil(pollfd* fds, nfds_t count, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return 0;
        }
        const int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready >= 0 || errno != EINTR) {
            return std::max(ready, 0);
        }
    }
}

// Reads what the pipe holds now; false at its end. Reads a bounded amount, so that a tool that
// keeps the pipe full cannot keep the caller from its deadline.
bool drain(int fd, std::string& out) {
    std::array<char, 65536> buffer;
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            out.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

RunResult SpawnProcessRunner::run(const Command& command, RunLimits limits) {
    RunResult result;
    auto child = Subprocess::spawn(command, Subprocess::Output::pipe);
    if (!child) {
        return result;
    }
    // The output is read while the tool runs: a tool that fills the pipe would otherwise stall.
    bool open = true;
    std::optional<ExitStatus> status;
    const auto exitDeadline = SteadyClock::now() + limits.exit;
    while (!status) {
        std::array<pollfd, 2> fds{pollfd{child->pidfd(), POLLIN, 0},
                                  pollfd{open ? child->output() : -1, POLLIN, 0}};
        if (pollUntil(fds.data(), fds.size(), exitDeadline) == 0) {
            // With what it started, which would otherwise run on with nobody waiting for them. Not
            // waited for: the reaper takes the child once it has died, and init its children.
            child->signalGroup(SIGKILL);
            result.end = RunResult::End::timedOut;
            return result;
        }
        if (fds[1].revents != 0) {
            open = drain(child->output(), result.output);
        }
        if (fds[0].revents != 0) {
            status = child->tryWait();
        }
    }
    result.status = *status;
    const auto readDeadline = SteadyClock::now() + limits.read;
    while (open) {
        pollfd fd{child->output(), POLLIN, 0};
        if (pollUntil(&fd, 1, readDeadline) == 0) {
            result.end = RunResult::End::outputOpen;
            return result;
        }
        open = drain(child->output(), result.output);
    }
    result.end = RunResult::End::finished;
    return result;
}

bool SpawnProcessRunner::launch(const Command& command) {
    auto child = Subprocess::spawn(command, Subprocess::Output::null);
    if (!child) {
        return false;
    }
    std::move(*child).detach();
    return true;
}

ProcessRunner& systemProcessRunner() {
    return neverDestroyed<SpawnProcessRunner>();
}

}  // namespace brindlex
