#include "core_runtime.hpp"

#include "fault.hpp"

namespace vesk_ffi {

LazyRuntime CORE_RUNTIME{&build_core_runtime};

vesk::runtime::Runtime& LazyRuntime::get() {
    std::call_once(once_, [this] {
        auto built = build_();
        if (built) {
            runtime_ = new vesk::runtime::Runtime(std::move(*built));
        } else {
            failure_ = built.error();
        }
    });
    if (runtime_ == nullptr) {
        runtime_start_failed(*failure_);
    }
    return *runtime_;
}

vesk::expected<vesk::runtime::Runtime, vesk::runtime::RuntimeError> build_core_runtime() {
    return vesk::runtime::Runtime::start();
}

void runtime_start_failed(const vesk::runtime::RuntimeError& error) {
    throw Fault("cannot start the vesk-core runtime: " + error.message());
}

}  // namespace vesk_ffi
