#pragma once

#include <mutex>
#include <optional>

#include <vesk/expected.hpp>
#include <vesk/runtime/error.hpp>
#include <vesk/runtime/runtime.hpp>

namespace vesk_ffi {

// A runtime built on its first use and kept until the process ends. Every use waits for the one
// build; a build that failed is remembered, and every use faults with it (it is never retried).
class LazyRuntime {
  public:
    using Builder = vesk::expected<vesk::runtime::Runtime, vesk::runtime::RuntimeError> (*)();

    constexpr explicit LazyRuntime(Builder build) noexcept : build_(build) {}
    LazyRuntime(const LazyRuntime&) = delete;
    LazyRuntime& operator=(const LazyRuntime&) = delete;

    vesk::runtime::Runtime& get();

  private:
    Builder build_;
    std::once_flag once_;
    // Never deleted: the runtime's threads run until the process ends.
    vesk::runtime::Runtime* runtime_ = nullptr;
    std::optional<vesk::runtime::RuntimeError> failure_;
};

// The core's one runtime: 2 worker threads and a pool for blocking work, all named "vesk-core".
// Built by the first VeskAgent start or the first phone-side call that starts a task.
extern LazyRuntime CORE_RUNTIME;

vesk::expected<vesk::runtime::Runtime, vesk::runtime::RuntimeError> build_core_runtime();

// The fault of a runtime that could not be built: "cannot start the vesk-core runtime: {e}".
[[noreturn]] void runtime_start_failed(const vesk::runtime::RuntimeError& error);

}  // namespace vesk_ffi
