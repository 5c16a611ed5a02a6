#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace veskcore {

// Tells when the core has let go of a group of callback objects, such as the three one agent
// was made with. The core frees their handles on its own threads, some a while after the agent
// stopped (a phone's prompt still being typed holds the extras handler), so the app learns it
// here rather than by looking.
class ReleaseReport : public std::enable_shared_from_this<ReleaseReport> {
  public:
    // `object` as the handle map keeps it: every handle of it, clones included, and every call
    // under way holds a copy of the returned pointer, and once the last copy goes the object
    // counts as released, after the group's reference to it is dropped.
    template <class T>
    std::shared_ptr<T> watch(std::shared_ptr<T> object) {
        {
            const std::lock_guard lock(mutex_);
            ++held_;
        }
        auto watched = std::make_shared<Watched<T>>(std::move(object), shared_from_this());
        T* const raw = watched->object.get();
        return std::shared_ptr<T>(std::move(watched), raw);
    }

    // Runs `report` once every watched object is released: on the thread that releases the
    // last, or at once on this one when none is held.
    void whenReleased(std::function<void()> report) {
        {
            const std::lock_guard lock(mutex_);
            if (held_ > 0) {
                reports_.push_back(std::move(report));
                return;
            }
        }
        report();
    }

  private:
    template <class T>
    struct Watched {
        Watched(std::shared_ptr<T> watchedObject, std::shared_ptr<ReleaseReport> group)
            : object(std::move(watchedObject)), report(std::move(group)) {}
        Watched(const Watched&) = delete;
        Watched& operator=(const Watched&) = delete;
        ~Watched() {
            object.reset();
            report->released();
        }

        std::shared_ptr<T> object;
        std::shared_ptr<ReleaseReport> report;
    };

    // Outside the lock: a report may run any code of the app's.
    void released() {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard lock(mutex_);
            if (--held_ > 0) {
                return;
            }
            due.swap(reports_);
        }
        for (const auto& report : due) {
            report();
        }
    }

    std::mutex mutex_;
    std::size_t held_ = 0;
    std::vector<std::function<void()>> reports_;
};

}  // namespace veskcore
