#include <brindlex/runtime/subprocess.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <vesk/util/fd.hpp>

#include "pidfd.hpp"
#include "reaper.hpp"

extern char** environ;

namespace brindlex {

using detail::Reaper;

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto& o) { return o.first == name; });
        if (!replaced) {
            environment.emplace_back(variable);
        }
    }
    for (const auto& [name, value] : overrides) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

namespace {

// The file actions and attributes of one posix_spawn call: the child's standard input from
// `input` where there is one (else the app's), its output to `output` where there is one and its
// errors to /dev/null, in `folder` where there is one, with no other descriptor of the app's, its
// signals as a new program has them and a process group of its own.
class SpawnSetup {
  public:
    SpawnSetup(const vesk::util::Fd& input, const vesk::util::Fd& output, const char* folder) {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attr_) == 0;
        if (input) {
            check(posix_spawn_file_actions_adddup2(&actions_, input.get(), 0));
        }
        if (output) {
            check(posix_spawn_file_actions_adddup2(&actions_, output.get(), 1));
        } else {
            check(posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0));
        }
        check(posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0));
        if (folder != nullptr) {
            check(posix_spawn_file_actions_addchdir_np(&actions_, folder));
        }
        // Descriptors that some library opened without O_CLOEXEC stay with the app.
        check(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        check(posix_spawnattr_setsigmask(&attr_, &none));
        check(posix_spawnattr_setsigdefault(&attr_, &all));
        // A group of its own, led by the child: whatever it starts can be ended with it.
        check(posix_spawnattr_setpgroup(&attr_, 0));
        check(posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    void check(int status) { ok_ = ok_ && status == 0; }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// The reading end of a new pipe that holds `bytes` and then ends. Writing before any child has
// the pipe means no write can block, nor meet a closed reader (SIGPIPE).
vesk::util::Fd filledPipe(std::string_view bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return {};
    }
    vesk::util::Fd readEnd(fds[0]);
    const vesk::util::Fd writeEnd(fds[1]);
    while (!bytes.empty()) {
        const ssize_t n = ::write(writeEnd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};  // full: more than the pipe holds
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The child reads as usual, blocking until it has what it asked for or the end.
    ::fcntl(readEnd.get(), F_SETFL, 0);
    return readEnd;
}

}  // namespace

std::optional<Subprocess> Subprocess::spawn(const Command& command, Output output, Input input) {
    if (command.path.empty() || command.path.front() != '/' ||
        (input == Input::socket && command.input)) {
        return std::nullopt;
    }
    vesk::util::Fd readEnd;
    vesk::util::Fd writeEnd;
    if (output == Output::pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }

    vesk::util::Fd inputEnd;
    vesk::util::Fd sendEnd;
    if (command.input) {
        inputEnd = filledPipe(*command.input);
        if (!inputEnd) {
            return std::nullopt;
        }
    } else if (input == Input::socket) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return std::nullopt;
        }
        inputEnd.reset(fds[0]);
        sendEnd.reset(fds[1]);
        // The child only reads; the app only writes.
        ::shutdown(fds[0], SHUT_WR);
        ::shutdown(fds[1], SHUT_RD);
    }

    const SpawnSetup setup(inputEnd, writeEnd,
                           command.workingFolder ? command.workingFolder->c_str() : nullptr);
    if (!setup.ok()) {
        return std::nullopt;
    }

    std::vector<std::string> argv{command.path};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    auto argvPointers = pointers(argv);
    std::vector<char*> envPointers;
    if (command.environment) {
        envPointers = pointers(*command.environment);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, command.path.c_str(), setup.actions(), setup.attr(), argvPointers.data(),
                    command.environment ? envPointers.data() : environ) != 0) {
        return std::nullopt;
    }
    writeEnd.reset();  // the child's copy is the only writer: its end is our end of file
    inputEnd.reset();  // and its copy the only reader: a write after its end fails

    const int pidfd = detail::pidfdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd nothing could wait for it later: end it now.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    if (readEnd) {
        ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    }
    return Subprocess(pid, pidfd, readEnd.release(), sendEnd.release());
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_(std::exchange(other.output_, -1)),
      input_(std::exchange(other.input_, -1)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        std::move(*this).detach();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        output_ = std::exchange(other.output_, -1);
        input_ = std::exchange(other.input_, -1);
    }
    return *this;
}

Subprocess::~Subprocess() {
    std::move(*this).detach();
}

std::optional<ExitStatus> Subprocess::tryWait() {
    if (pidfd_ < 0) {
        return std::nullopt;
    }
    auto status = detail::reap(pidfd_);
    if (status) {
        ::close(std::exchange(pidfd_, -1));
    }
    return status;
}

bool Subprocess::signal(int signal) const {
    return pidfd_ >= 0 && detail::pidfdSendSignal(pidfd_, signal);
}

bool Subprocess::signalGroup(int signal) const {
    // The group's id is the child's pid. Only once the pidfd has shown the child unreaped (running
    // or a zombie) is that id sure to name its group and not someone else's.
    if (!this->signal(signal)) {
        return false;
    }
    ::kill(-pid_, signal);
    return true;
}

void Subprocess::detach(std::function<void(ExitStatus)> onExit) && {
    if (output_ >= 0) {
        ::close(std::exchange(output_, -1));
    }
    if (input_ >= 0) {
        ::close(std::exchange(input_, -1));
    }
    if (pidfd_ >= 0) {
        Reaper::instance().adopt(vesk::util::Fd(std::exchange(pidfd_, -1)), std::move(onExit));
    }
}

}  // namespace brindlex
