#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlex {

// A tool to start: an absolute executable path and its arguments, never a shell.
struct Command {
    std::string path;
    std::vector<std::string> arguments;
    // "NAME=value" entries that replace the app's whole environment; none keeps the app's own.
    std::optional<std::vector<std::string>> environment;
    // None keeps the app's working folder.
    std::optional<std::string> workingFolder;
    // What the tool reads on its standard input: a pipe that holds these bytes and then ends. They
    // are put in the pipe before the tool starts, so they must fit its buffer (64 KiB; 4 KiB for a
    // user past the kernel's pipe quota), else the tool is not started. Text given here stays out
    // of the command line, which every local user can read. None keeps the app's own input.
    std::optional<std::string> input = std::nullopt;

    friend bool operator==(const Command&, const Command&) = default;
};

// How a child ended.
struct ExitStatus {
    int code = 0;           // the exit status, or the signal that ended it
    bool signaled = false;  // ended by a signal

    bool success() const { return !signaled && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A copy of the app's environment with some variables set to new values.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// A child process started with posix_spawn. Standard input is the command's input, a pipe the app
// writes to while the child runs, or the app's own; standard error goes to the null device,
// standard output to a pipe or the null device; no other descriptor of the app reaches it, and it
// starts with default signal handling and no blocked signals, as the leader of a process group of
// its own. Its exit is noticed through a pidfd.
//
// Every child is reaped: by `tryWait` once it has ended, else in the background by a thread of
// the runtime once the object is dropped or detached.
class Subprocess {
  public:
    enum class Output { pipe, null };
    // `pipe`: a child that reads what the app writes for as long as both run (a helper fed one
    // request after another); the command then carries no input of its own.
    enum class Input { command, pipe };

    // None when the path is not absolute, the command has input while `input` is a pipe, or the
    // child cannot be started.
    static std::optional<Subprocess> spawn(const Command& command, Output output,
                                           Input input = Input::command);

    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    ~Subprocess();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (for poll); -1 once reaped.
    int pidfd() const { return pidfd_; }
    // The reading end of the output pipe, or -1; closed with the object.
    int output() const { return output_; }
    // The writing end of the input pipe, or -1; closed with the object, which is the child's end
    // of file.
    int input() const { return input_; }

    // Reaps the child if it has ended; never blocks.
    std::optional<ExitStatus> tryWait();
    // Sends a signal; false once the child is reaped or when sending fails.
    bool signal(int signal) const;
    // Sends a signal to the child and to every process of its group (what it started and did not
    // move elsewhere); false once the child is reaped, as its group may be another's by then.
    bool signalGroup(int signal) const;
    // Hands the child to the background reaper; `onExit` runs on the reaper's thread once it ends.
    void detach(std::function<void(ExitStatus)> onExit = {}) &&;

  private:
    Subprocess(pid_t pid, int pidfd, int output, int input)
        : pid_(pid), pidfd_(pidfd), output_(output), input_(input) {}

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    int input_ = -1;
};

}  // namespace brindlex
