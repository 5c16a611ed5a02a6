/*
 * Starts an Xvfb process for tests and ties its life to an XvfbServer object. start() hands the
 * child the write end of a pipe, and the display number that comes back both names the display and
 * shows that the server is ready. Ownership of the process moves with the object, a pid_ of -1
 * marking one that owns none.
 */
#include <brindlex/testing/xvfb_server.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

extern char** environ;

namespace brindlex::testing {

namespace {

constexpr const char* xvfbPath = "/usr/bin/Xvfb";
// The descriptor on which Xvfb writes its display number once it accepts clients.
constexpr int displayDescriptor = 3;

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    // Waiting reaps the child, so no zombie stays behind; a signal that interrupts the wait just
    // repeats it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The display number Xvfb writes, up to its line feed; none when nothing comes in time.
std::optional<std::string> readDisplayNumber(int fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string number;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast cuts to whole milliseconds, so with 0.4 ms left the count is 0; adding 1 makes
        // poll wait 1 ms instead of spinning until the deadline.
        if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            return std::nullopt;  // it ended
        }
        if (c == '\n') {
            return number.empty() ? std::nullopt : std::optional(number);
        }
        number += c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<XvfbServer> XvfbServer::start(const std::vector<std::string>& arguments) {
    if (::access(xvfbPath, X_OK) != 0) {
        return std::nullopt;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> words = {xvfbPath,    "-displayfd", std::to_string(displayDescriptor),
                                      "-screen",   "0",          "1440x900x24",
                                      "-nolisten", "tcp",        "-noreset"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `words`, which must not change or grow from here
    // until the spawn.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is close-on-exec, but the copy that dup2 makes on descriptor 3 is not, so it
    // reaches Xvfb.
    posix_spawn_file_actions_adddup2(&actions, fds[1], displayDescriptor);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, xvfbPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    // The parent has closed its write end, so if Xvfb exits early the read ends at once rather
    // than at the time limit. A reply of "99" and a line feed becomes the display ":99".
    const auto number = readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (!number) {
        stop(pid);
        return std::nullopt;
    }
    return XvfbServer(pid, ":" + *number);
}

XvfbServer::XvfbServer(XvfbServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}

XvfbServer& XvfbServer::operator=(XvfbServer&& other) noexcept {
    if (this != &other) {
        // The check matters beyond skipping work: kill with -1 would signal every process the user
        // may signal.
        if (pid_ > 0) {
            stop(pid_);
        }
        pid_ = std::exchange(other.pid_, -1);
        display_ = std::move(other.display_);
    }
    return *this;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        stop(pid_);
    }
}

}  // namespace brindlex::testing
