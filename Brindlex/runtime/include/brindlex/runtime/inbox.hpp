#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <brindlex/runtime/dispatch_queue.hpp>

namespace brindlex {

// How other threads (a helper's answers, a child's output) reach an object that may go before
// them: they share the inbox, which holds the object by address until the object closes it as it
// goes. Holding it by address rather than by a counted reference keeps a callback from becoming,
// for a moment, its last owner, which would destroy it on that thread after its owner has let go
// of what it uses. `queue` must run or drop the work it was given before the object's members go.
template <class Owner>
class Inbox {
  public:
    Inbox(Owner& owner, DispatchQueue& queue) : owner_(&owner), queue_(queue) {}

    // Runs `work` on the queue; false once the object is going.
    bool post(std::function<void(Owner&)> work) {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return false;
        }
        queue_.async([owner = owner_, work = std::move(work)] { work(*owner); });
        return true;
    }

    // Runs `work` at once on the calling thread, the object held until it ends; false once the
    // object is going. The work must not come back through the inbox.
    bool call(const std::function<void(Owner&)>& work) {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return false;
        }
        work(*owner_);
        return true;
    }

    // Runs `work` on another queue (the main thread's, say), as `call` does.
    static void callOn(const std::shared_ptr<Inbox>& inbox, DispatchQueue& queue,
                       std::function<void(Owner&)> work) {
        queue.async([inbox, work = std::move(work)] { inbox->call(work); });
    }

    bool open() {
        std::lock_guard lock(mutex_);
        return owner_ != nullptr;
    }

    // From the object, as it goes: whatever comes later reaches nothing. Waits for a `call` in
    // progress.
    void close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

  private:
    std::mutex mutex_;
    Owner* owner_;
    DispatchQueue& queue_;
};

}  // namespace brindlex
