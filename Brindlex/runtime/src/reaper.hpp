#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <brindlex/runtime/subprocess.hpp>

#include <vesk/util/fd.hpp>

namespace brindlex::detail {

// Waits for the children nobody waits for any more: one thread, asleep in epoll over their pidfds
// until one of them ends. Started with the first child handed to it; lives as long as the process.
class Reaper {
  public:
    static Reaper& instance();

    // Takes the child behind `pidfd`; `onExit` runs on the reaper's thread once it has ended and
    // has been reaped.
    void adopt(vesk::util::Fd pidfd, std::function<void(ExitStatus)> onExit);

  private:
    Reaper();
    ~Reaper();
    void run();

    vesk::util::Fd epoll_;
    vesk::util::Fd stop_;  // an eventfd
    std::mutex mutex_;
    std::unordered_map<int, std::pair<vesk::util::Fd, std::function<void(ExitStatus)>>> children_;
    std::thread thread_;
};

// Reaps the child behind `pidfd` if it has ended; never blocks.
std::optional<ExitStatus> reap(int pidfd);

}  // namespace brindlex::detail
