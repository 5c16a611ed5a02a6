#include <brindlex/runtime/watched_process.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include <vesk/util/fd.hpp>
#include <vesk/util/thread_name.hpp>

namespace brindlex {

struct WatchedProcess::State {
    State(Subprocess child, Handlers handlers)
        : child(std::move(child)), handlers(std::move(handlers)) {}

    Subprocess child;  // touched by the watching thread only
    vesk::util::Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stopped{false};
    std::mutex mutex;  // held while a handler runs, so that stopping waits for it
    Handlers handlers;
    std::thread::id watcher;
};

namespace {

enum class Read { more, end };

// Hands over what the pipe holds now, a bounded amount: a grandchild that keeps writing after the
// child has ended must not hold the thread.
Read deliver(WatchedProcess::Handlers& handlers, std::mutex& mutex,
             const std::atomic<bool>& stopped, int fd) {
    std::array<char, 65536> buffer;
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            std::lock_guard lock(mutex);
            if (!stopped && handlers.output) {
                handlers.output(std::string(buffer.data(), static_cast<std::size_t>(n)));
            }
        } else if (n == 0) {
            return Read::end;
        } else if (errno == EAGAIN) {
            return Read::more;
        } else if (errno != EINTR) {
            return Read::end;
        }
    }
    return Read::more;
}

}  // namespace

void WatchedProcess::watch(const std::shared_ptr<State>& state) {
    vesk::util::name_this_thread("brindlex-watch");
    auto& child = state->child;
    bool open = true;
    while (!state->stopped) {
        std::array<pollfd, 3> fds{pollfd{state->wake.get(), POLLIN, 0},
                                  pollfd{child.pidfd(), POLLIN, 0},
                                  pollfd{open ? child.output() : -1, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[2].revents != 0) {
            open = deliver(state->handlers, state->mutex, state->stopped, child.output()) ==
                   Read::more;
        }
        if (fds[1].revents != 0) {
            if (open) {
                deliver(state->handlers, state->mutex, state->stopped, child.output());
            }
            if (const auto status = child.tryWait()) {
                std::lock_guard lock(state->mutex);
                if (!state->stopped && state->handlers.exit) {
                    state->handlers.exit(*status);
                }
                return;
            }
        }
    }
    child.signalGroup(SIGTERM);  // reaped in the background once the state goes
}

std::unique_ptr<WatchedProcess> WatchedProcess::start(const Command& command, Handlers handlers) {
    auto child = Subprocess::spawn(command, Subprocess::Output::pipe);
    if (!child) {
        return nullptr;
    }
    const pid_t pid = child->pid();
    auto state = std::make_shared<State>(std::move(*child), std::move(handlers));
    if (!state->wake) {
        return nullptr;  // the child is ended with the state: it is not ours to run unwatched
    }
    std::unique_ptr<WatchedProcess> process(new WatchedProcess(pid, state));
    std::lock_guard lock(state->mutex);  // the thread's id is known before any handler runs
    process->thread_ = std::thread([state] { watch(state); });
    state->watcher = process->thread_.get_id();
    return process;
}

WatchedProcess::~WatchedProcess() {
    if (std::this_thread::get_id() == state_->watcher) {
        // Inside a handler, which holds the lock; the thread ends once the handler returns.
        state_->stopped = true;
        thread_.detach();
    } else {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->wake.get(), &one, sizeof one);
        thread_.join();
    }
}

std::string spawnFailure(const Command& command) {
    if (command.path.empty() || command.path.front() != '/') {
        return "the path is not absolute";
    }
    if (::access(command.path.c_str(), X_OK) != 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    if (command.workingFolder && ::access(command.workingFolder->c_str(), X_OK) != 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    return "the system could not start it";
}

}  // namespace brindlex
