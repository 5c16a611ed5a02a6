#include "reaper.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include <vesk/util/thread_name.hpp>

namespace brindlex::detail {

std::optional<ExitStatus> reap(int pidfd) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
        // Someone else reaped it (a wait for any child elsewhere in the process): it has ended,
        // with a status nobody can know any more.
        if (errno == ECHILD) {
            return ExitStatus{-1, false};
        }
        return std::nullopt;
    }
    if (info.si_pid == 0) {
        return std::nullopt;
    }
    return ExitStatus{info.si_status, info.si_code != CLD_EXITED};
}

Reaper& Reaper::instance() {
    // Never destroyed, as neverDestroyed would make it (whose constructor it cannot call).
    static auto* const reaper = new Reaper;
    return *reaper;
}

Reaper::Reaper()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = stop_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &event);
    thread_ = std::thread([this] { run(); });
}

Reaper::~Reaper() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

void Reaper::adopt(vesk::util::Fd pidfd, std::function<void(ExitStatus)> onExit) {
    const int fd = pidfd.get();
    {
        std::lock_guard lock(mutex_);
        children_.emplace(fd, std::pair(std::move(pidfd), std::move(onExit)));
    }
    // Level-triggered: a child that has ended already is reported at once.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
}

void Reaper::run() {
    vesk::util::name_this_thread("brindlex-reaper");
    std::array<epoll_event, 16> events{};
    for (;;) {
        const int count = ::epoll_wait(epoll_.get(), events.data(), events.size(), -1);
        if (count < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stop_.get()) {
                return;
            }
            // Only this thread removes children, so the entry is there until extracted below.
            const auto status = reap(fd);
            if (!status) {
                continue;
            }
            std::pair<vesk::util::Fd, std::function<void(ExitStatus)>> child;
            {
                std::lock_guard lock(mutex_);
                child = std::move(children_.extract(fd).mapped());
            }
            child.first.reset();  // closing the pidfd also takes it out of the epoll set
            if (child.second) {
                child.second(*status);
            }
        }
    }
}

}  // namespace brindlex::detail
