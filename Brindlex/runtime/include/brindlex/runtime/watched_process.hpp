#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <brindlex/runtime/subprocess.hpp>

namespace brindlex {

// A long-running child whose output and end are handed over as they happen, by a thread of its
// own that sleeps in poll() in between: an idle child costs no wake-ups.
class WatchedProcess {
  public:
    struct Handlers {
        // Each piece of standard output as read, in order; never empty.
        std::function<void(std::string chunk)> output;
        // Once, after every piece read before the child ended.
        std::function<void(ExitStatus)> exit;
    };

    // None when the child cannot be started (see Subprocess::spawn).
    static std::unique_ptr<WatchedProcess> start(const Command& command, Handlers handlers);

    // No handler runs once this has returned (unless it is a handler that destroys the object),
    // and a child still running is sent SIGTERM with its process group; it is reaped in the
    // background.
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    pid_t pid() const { return pid_; }

  private:
    struct State;  // shared with the watching thread
    static void watch(const std::shared_ptr<State>& state);

    WatchedProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}

    pid_t pid_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Why a command cannot be started, in the system's words: for a launch that failed.
std::string spawnFailure(const Command& command);

}  // namespace brindlex
