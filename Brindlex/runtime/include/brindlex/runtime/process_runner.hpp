#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <brindlex/runtime/subprocess.hpp>

namespace brindlex {

// How long a run may take: `exit` for the tool to end, then `read` more for its output to close.
struct RunLimits {
    std::chrono::milliseconds exit;
    std::chrono::milliseconds read;
};

// What running a tool to its end gave.
struct RunResult {
    enum class End : std::uint8_t {
        finished,    // ended within `exit`, output read to its end within `read`
        notStarted,  // could not be started (no such file, not executable, no working folder)
        timedOut,    // still running at `exit`: killed with its group by SIGKILL, not waited for
        outputOpen,  // ended, but something (a child of it) kept its output open past `read`
    };

    End end = End::notStarted;
    ExitStatus status;   // for finished and outputOpen
    std::string output;  // standard output as read, whole for finished

    bool finished() const { return end == End::finished; }
};

// Starts tools. The seam between the services and the processes they run.
class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;

    // Runs the tool with its output on a pipe, reading the output while it runs, within the
    // limits; blocks the caller meanwhile.
    virtual RunResult run(const Command& command, RunLimits limits) = 0;
    // Starts the tool with its output on the null device and returns at once; it is reaped in the
    // background. False when it could not be started.
    virtual bool launch(const Command& command) = 0;
};

}  // namespace brindlex
