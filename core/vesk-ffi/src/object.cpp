/*
 * Keeps the atomic count behind Ref and deletes the object when the last reference goes.
 */
#include "object.hpp"

#include <limits>

#include "fault.hpp"

namespace vesk_ffi {

void Object::retain() noexcept {
    const std::uint64_t before = refs_.fetch_add(1, std::memory_order_relaxed);
    if (before >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fatal("object reference count overflow");
    }
}

void Object::drop() noexcept {
    // fetch_sub returns the old count, so 1 means the last reference; acq_rel makes other holders'
    // earlier writes visible to the destructor.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

}  // namespace vesk_ffi
