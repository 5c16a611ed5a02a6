#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace vesk::runtime {

class Semaphore;

// One taken permit; dropping it, on any thread, gives it back. It may outlive its semaphore.
class SemaphorePermit {
  public:
    SemaphorePermit(SemaphorePermit&&) noexcept = default;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    ~SemaphorePermit();

  private:
    friend class Semaphore;
    explicit SemaphorePermit(std::shared_ptr<std::atomic<std::size_t>> available)
        : available_(std::move(available)) {}
    void release() noexcept;

    std::shared_ptr<std::atomic<std::size_t>> available_;
};

// A counting semaphore that is only ever tried, never waited on.
class Semaphore {
  public:
    explicit Semaphore(std::size_t permits);

    // A permit when one is free; nothing otherwise.
    std::optional<SemaphorePermit> try_acquire();

    std::size_t available() const;

  private:
    std::shared_ptr<std::atomic<std::size_t>> available_;
};

}  // namespace vesk::runtime
