/*
 * Exchanges lines with a helper child that is started by the first request, and again by the next
 * request after it has ended. `send` writes a request and `readLine` gathers output up to a
 * newline, each against one deadline for the whole call; when either fails midway, `end` kills the
 * child, so that the next `send` starts afresh. The mutex guards the child and the stop flag but
 * not the buffered output, so `send` and `readLine` must not overlap, while `stop` and `pid` may
 * come from another thread.
 */
#include <brindlex/runtime/helper_process.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace brindlex {

namespace {

using SteadyClock = std::chrono::steady_clock;

enum class Wait { ready, stopped, late };

// Waits until the descriptor is ready for `events`, `wake` is readable or the deadline has passed.
Wait waitFor(int fd, short events, int wake, SteadyClock::time_point deadline) {
    for (;;) {
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as late. An
        // interrupted poll comes back here and waits only for what remains.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return Wait::late;
        }
        std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wake, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return Wait::late;
        }
        // Looked at before the descriptor itself, so a stop wins even when that is ready too.
        if (fds[1].revents != 0) {
            return Wait::stopped;
        }
        if (ready > 0) {
            return Wait::ready;
        }
    }
}

}  // namespace

HelperProcess::HelperProcess(Command command, std::size_t maxLine)
    : command_(std::move(command)),
      maxLine_(maxLine),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HelperProcess::~HelperProcess() {
    end();
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

vesk::expected<void, HelperProcess::Failure> HelperProcess::send(std::string_view request,
                                                                 std::chrono::milliseconds limit) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return vesk::unexpected(Failure::stopped);
        }
        if (child_ && child_->tryWait()) {
            child_.reset();  // it ended since the last request
        }
        if (!child_) {
            // Output left from the previous child must not pass for an answer of the new one.
            buffered_.clear();
            child_ = wake_ >= 0 ? Subprocess::spawn(command_, Subprocess::Output::pipe,
                                                    Subprocess::Input::socket)
                                : std::nullopt;
            if (!child_) {
                return vesk::unexpected(Failure::notStarted);
            }
        }
        fd = child_->input();
    }
    const auto deadline = SteadyClock::now() + limit;
    while (!request.empty()) {
        // MSG_NOSIGNAL makes a closed far end an error instead of a SIGPIPE, which by default ends
        // the app; MSG_DONTWAIT leaves all waiting to `waitFor`, which keeps the deadline and
        // notices a stop.
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            request.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            end();
            return vesk::unexpected(Failure::ended);
        }
        // Its input is full: it reads no more for now.
        if (const Wait wait = waitFor(fd, POLLOUT, wake_, deadline); wait != Wait::ready) {
            end();
            return vesk::unexpected(wait == Wait::stopped ? Failure::stopped : Failure::timedOut);
        }
    }
    return {};
}

vesk::expected<std::string, HelperProcess::Failure> HelperProcess::readLine(
    std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        // Reached only while no newline is buffered: with a limit of 10, 10 bytes wait for more
        // and 11 end the child.
        if (buffered_.size() > maxLine_) {
            end();
            return vesk::unexpected(Failure::tooLong);
        }
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (!child_) {
                return vesk::unexpected(stopped_ ? Failure::stopped : Failure::ended);
            }
            fd = child_->output();
        }
        if (const Wait wait = waitFor(fd, POLLIN, wake_, deadline); wait != Wait::ready) {
            end();
            return vesk::unexpected(wait == Wait::stopped ? Failure::stopped : Failure::timedOut);
        }
        std::array<char, 65536> buffer;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            buffered_.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            end();
            return vesk::unexpected(Failure::ended);
        }
    }
}

void HelperProcess::stop() {
    std::lock_guard lock(mutex_);
    // The child is killed but stays in `child_`, so the descriptor a waiting `send` or `readLine`
    // holds is not closed under it.
    stopped_ = true;
    if (child_) {
        child_->signalGroup(SIGKILL);
    }
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        // Nothing reads the eventfd back, so it stays readable and later waits end as stopped too.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
}

std::optional<pid_t> HelperProcess::pid() const {
    std::lock_guard lock(mutex_);
    return child_ ? std::optional(child_->pid()) : std::nullopt;
}

void HelperProcess::end() {
    std::optional<Subprocess> child;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so that the kill and the closing of its descriptors happen
        // without holding it.
        child = std::exchange(child_, std::nullopt);
    }
    if (child) {
        // With whatever it started. Not waited for: the reaper takes it once it has died.
        child->signalGroup(SIGKILL);
    }
    buffered_.clear();
}

}  // namespace brindlex
