/*
 * Runs the hook binary as a child process for the tests and gives them a temporary home directory
 * with a config file in it. A run builds the arguments and environment, spawns the child with
 * three pipes as its standard streams, then feeds input and collects both outputs in one poll loop
 * until the streams end or the deadline passes. A descriptor of -1 means closed throughout, and
 * the loop's conditions rest on that.
 */
#include "hook_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <vesk/hook/interface.hpp>

extern char** environ;

namespace hook_test {
namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec leaves the child only its dup2 copies. If it inherited the write end of
        // its own stdin, it would never see end of input there.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        read = fds[0];
        write = fds[1];
    }
};

// Resetting the caller's variable to -1 makes a second call do nothing, so the cleanup in run_hook
// can close every end without tracking which are still open.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The child sees only what the case sets, plus the sanitizers' options of a sanitizer build.
std::vector<std::string> child_environment(const HookCall& call) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        for (const std::string_view kept : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
            if (text.starts_with(kept)) {
                env.emplace_back(text);
            }
        }
    }
    // Without a home in the call, the child gets no HOME from here, not the test program's own.
    if (call.home) {
        env.push_back("HOME=" + *call.home);
    }
    env.insert(env.end(), call.env.begin(), call.env.end());
    return env;
}

// The result points into the strings, so they must outlive it and stay unchanged. The closing null
// ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return false;
        } else {
            // EAGAIN means the pipe is empty for now. Other errors count as the end of the stream,
            // so the caller closes it.
            return errno == EAGAIN || errno == EINTR;
        }
    }
}

}  // namespace

HookRun run_hook(const HookCall& call) {
    // Writing to a child that stopped reading must fail with EPIPE, not end the test program.
    static const bool sigpipe_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;

    Pipe in;
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<std::string> args{BRINDLEX_HOOK_PATH};
    args.insert(args.end(), call.args.begin(), call.args.end());
    std::vector<std::string> env = child_environment(call);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    // This process ignores SIGPIPE, and an ignored signal stays ignored across exec; Claude Code
    // starts its hooks with the default action, which ends a process that writes to a closed pipe.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, BRINDLEX_HOOK_PATH, &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end of the output pipes, reading them would never reach the
    // end.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (spawned != 0) {
        // posix_spawn returns its error code, and fail reads errno.
        errno = spawned;
        fail("posix_spawn");
    }
    if (call.close_stdout) {
        close_fd(out.read);
    }
    // A blocking write could deadlock: the child stuck on a full stdout, this process stuck on a
    // full stdin.
    set_nonblocking(in.write);
    if (out.read >= 0) {
        set_nonblocking(out.read);
    }
    set_nonblocking(err.read);

    HookRun run;
    std::string_view pending = call.input;
    // The loop closes stdin only after a write, so empty input needs its end of file here.
    if (pending.empty() && !call.keep_input_open) {
        close_fd(in.write);
    }
    const auto deadline = std::chrono::steady_clock::now() + call.deadline;
    bool killed = false;
    while (!pending.empty() || out.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 0.4 ms left counts as 0 and ends the run.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // poll skips negative descriptors. Polling a kept-open stdin with nothing to send would
        // wake the loop at once, over and over.
        const int writing = pending.empty() ? -1 : in.write;
        std::array<pollfd, 3> fds{
            {{writing, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            fail("poll");
        }
        // Any event counts, since a closed reader shows up as POLLERR and the write then reports
        // EPIPE.
        if (writing >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(in.write, pending.data(), pending.size());
            if (n > 0) {
                // Counts bytes the pipe accepted, which the child may not have read. If 65536 of
                // 100000 are taken, 34464 stay pending.
                run.input_taken += static_cast<std::size_t>(n);
                pending.remove_prefix(static_cast<std::size_t>(n));
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // Dropping the rest lets the loop end once the outputs close.
                pending = {};
                close_fd(in.write);
            } else if (pending.empty() && !call.keep_input_open) {
                close_fd(in.write);
            }
        }
        // A hang-up can arrive without POLLIN, so any event leads to a read, which then finds the
        // end.
        if (out.read >= 0 && fds[1].revents != 0 && !drain(out.read, run.out)) {
            close_fd(out.read);
        }
        if (err.read >= 0 && fds[2].revents != 0 && !drain(err.read, run.err)) {
            close_fd(err.read);
        }
    }
    // A child still waiting on kept-open input gets its end of file here, before waitpid.
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that died from a signal of its own still counts as finished, but its exit_status is
    // left unset here.
    run.finished = !killed;
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    }
    return run;
}

HookHome::HookHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brindlex-hook-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

HookHome::~HookHome() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path HookHome::config_path() const {
    return std::filesystem::path(path_) / vesk::hook::ADDRESS_FILE;
}

void HookHome::write_config(std::string_view text) const {
    std::filesystem::create_directories(config_path().parent_path());
    std::ofstream file(config_path(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + config_path().string());
    }
}

// Port 8080 and token abc give {"port":8080,"token":"abc"}. The token goes in unescaped, so it
// must hold no quotes or backslashes.
void HookHome::write_config(std::uint16_t port, std::string_view token) const {
    write_config(R"({"port":)" + std::to_string(port) + R"(,"token":")" + std::string(token) +
                 R"("})");
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace hook_test
