#pragma once

// A benchmark's second process: this program run again, talking to it a line at a time, so that
// what the other side costs (phones, a client) is not counted as the measured process's own.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Lines over a pair of descriptors, which it closes; `send` may be called from any thread.
class LinePipe {
  public:
    LinePipe(int read_fd, int write_fd) : in_(read_fd), out_(write_fd) {}
    LinePipe(const LinePipe&) = delete;
    LinePipe& operator=(const LinePipe&) = delete;
    // The other process reads the end of its input.
    ~LinePipe() {
        ::close(in_);
        ::close(out_);
    }

    std::string line() {
        std::string text;
        char c = 0;
        while (::read(in_, &c, 1) == 1) {
            if (c == '\n')
                return text;
            text += c;
        }
        throw std::runtime_error("the other process went away");
    }

    void send(const std::string& text) {
        const std::string line = text + '\n';
        std::lock_guard lock(mutex_);
        if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the other process went away");
    }

  private:
    int in_;
    int out_;
    std::mutex mutex_;
};

// This program started again with `arguments`, its standard input and output a pipe each way. It
// is expected to end when its input does, which the destructor gives it and waits for.
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> arguments) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::string self = "/proc/self/exe";
        std::vector<char*> argv{self.data()};
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int failed =
            ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        pipe_.emplace(from_child[0], to_child[1]);
        if (failed != 0)
            throw std::runtime_error("the second process did not start");
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        pipe_.reset();
        ::waitpid(pid_, nullptr, 0);
    }

    LinePipe& pipe() { return *pipe_; }

  private:
    pid_t pid_ = 0;
    std::optional<LinePipe> pipe_;
};

}  // namespace bench
