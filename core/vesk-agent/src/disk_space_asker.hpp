#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vesk/agent/disk_list.hpp>

namespace vesk::agent::detail {

// Asks the space of mounts on a thread of its own and waits for each answer at most a time limit.
// A mount whose server hangs (a FUSE daemon, a dying disk) then holds that thread in the kernel,
// never the caller nor whoever waits for the caller to end: the thread is let go (detached), so
// stop() and the exit go on, and it ends once the call returns, if ever. The runtime's blocking
// pool cannot serve here, since joining the runtime waits for each of its threads.
//
// The mount that held the thread past the limit is not asked again until it answers, and a new
// thread takes the questions after it; so one thread is idle at most, and each hung mount holds
// one more.
class DiskSpaceAsker {
  public:
    DiskSpaceAsker(SpaceOf space_of, std::chrono::milliseconds limit);
    // Ends the idle thread and waits for it, so that no thread outlives the asker but a hung one,
    // which ends once its call returns.
    ~DiskSpaceAsker();
    DiskSpaceAsker(const DiskSpaceAsker&) = delete;
    DiskSpaceAsker& operator=(const DiskSpaceAsker&) = delete;

    // The space of each mount, in order; nothing for a mount whose call took longer than the
    // limit, or whose call of an earlier time has still not returned. New hangs cost a wait of
    // the limit each, once. From one thread at a time.
    std::vector<std::optional<DiskSpace>> ask(const std::vector<std::string>& mounts);

  private:
    struct Question;
    struct State;
    static void serve(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    const std::chrono::milliseconds limit_;
    // The questions that held a thread past the limit, by mount; guarded by the state's mutex.
    std::map<std::string, std::shared_ptr<Question>> hung_;
    // The threads not let go, all of them idle between two calls of `ask`.
    std::vector<std::thread> threads_;
};

}  // namespace vesk::agent::detail
