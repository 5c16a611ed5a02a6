#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <veskcore/internal_error.hpp>

namespace veskcore {

// The app objects handed to the core for one callback interface, each under a handle that the
// core owns until it frees it. Handles are odd (1, 3, 5...) and never given out twice. Every
// operation holds the lock for the map access alone; a stored object is released outside it.
template <class T>
class HandleMap {
  public:
    std::uint64_t insert(std::shared_ptr<T> object) {
        std::lock_guard guard(lock_);
        return insertLocked(std::move(object));
    }

    // The object with a reference of the caller's own, so that a concurrent free of the handle
    // cannot end its life during a call.
    std::shared_ptr<T> get(std::uint64_t handle) {
        std::lock_guard guard(lock_);
        return find(handle)->second;
    }

    // The same object under a new handle; each of the two is freed on its own.
    std::uint64_t clone(std::uint64_t handle) {
        std::lock_guard guard(lock_);
        std::shared_ptr<T> object = find(handle)->second;
        return insertLocked(std::move(object));
    }

    std::shared_ptr<T> remove(std::uint64_t handle) {
        std::lock_guard guard(lock_);
        const auto it = find(handle);
        std::shared_ptr<T> object = std::move(it->second);
        map_.erase(it);
        return object;
    }

  private:
    using Map = std::unordered_map<std::uint64_t, std::shared_ptr<T>>;

    std::uint64_t insertLocked(std::shared_ptr<T> object) {
        const std::uint64_t handle = currentHandle_;
        currentHandle_ += 2;
        map_.emplace(handle, std::move(object));
        return handle;
    }

    typename Map::iterator find(std::uint64_t handle) {
        const auto it = map_.find(handle);
        if (it == map_.end()) {
            throw InternalError::unexpectedStaleHandle();
        }
        return it;
    }

    std::mutex lock_;
    Map map_;
    std::uint64_t currentHandle_ = 1;
};

}  // namespace veskcore
