/*
 * Counts free permits in one atomic that the semaphore and its permits share, so a permit can
 * still be given back after the semaphore is gone.
 */
#include <vesk/runtime/semaphore.hpp>

#include <utility>

namespace vesk::runtime {

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        release();
        available_ = std::move(other.available_);
    }
    return *this;
}

SemaphorePermit::~SemaphorePermit() {
    release();
}

void SemaphorePermit::release() noexcept {
    // Null once released or moved from, so a permit is counted back once at most.
    if (available_) {
        available_->fetch_add(1, std::memory_order_release);
        available_.reset();
    }
}

Semaphore::Semaphore(std::size_t permits)
    : available_(std::make_shared<std::atomic<std::size_t>>(permits)) {}

std::optional<SemaphorePermit> Semaphore::try_acquire() {
    std::size_t n = available_->load(std::memory_order_relaxed);
    // A failed exchange reloads n, so each retry tests the current count and never goes below
    // zero.
    while (n > 0) {
        if (available_->compare_exchange_weak(n, n - 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            return SemaphorePermit(available_);
        }
    }
    return std::nullopt;
}

std::size_t Semaphore::available() const {
    return available_->load(std::memory_order_relaxed);
}

}  // namespace vesk::runtime
