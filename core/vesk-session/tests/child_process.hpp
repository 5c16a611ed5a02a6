#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vesk::session::testing {

// A command-line tool run as a child: standard input from /dev/null, standard output and error
// into one pipe. Ended (by its own pid) when the object goes.
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_fd_ = fds[0];
        if (spawned != 0) {
            close(output_fd_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait();
        }
        close(output_fd_);
    }

    // Reads output until it contains `needle` or the output ends; a guard against a tool that
    // never says it, not a measurement.
    bool read_until(const std::string& needle) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output_.find(needle) == std::string::npos) {
            if (!read_some(give_up)) {
                return false;
            }
        }
        return true;
    }

    // Everything the tool printed, once it has ended.
    std::string finish() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (read_some(give_up)) {
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);  // harmless when it has already ended; it is not reaped yet
        }
        wait();
        return output_;
    }

    const std::string& output() const { return output_; }

  private:
    bool read_some(std::chrono::steady_clock::time_point give_up) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{output_fd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    void wait() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

}  // namespace vesk::session::testing
