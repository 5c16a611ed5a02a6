#include "core_runtime.hpp"

#include <cstdlib>

#include <boost/asio/ssl/context.hpp>

#include "fault.hpp"

namespace vesk_ffi {

namespace {

// Registered only once the runtime is built, so that at exit get() finds it.
void halt_core_runtime() {
    CORE_RUNTIME.get().halt_workers();
}

// The runtime lives until the process ends, but C++ destroys static objects at exit while its
// threads would still run: a closing connection would release TLS state that OpenSSL and Asio
// are tearing down. Exit handlers run in the reverse order of their registration, so the
// workers are halted first, provided the TLS libraries have set up their own before this.
void halt_at_exit() {
    const boost::asio::ssl::context initialise_tls(boost::asio::ssl::context::tls);
    std::atexit(&halt_core_runtime);
}

}  // namespace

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
    auto runtime = vesk::runtime::Runtime::start();
    if (runtime) {
        halt_at_exit();
    }
    return runtime;
}

void runtime_start_failed(const vesk::runtime::RuntimeError& error) {
    throw Fault("cannot start the vesk-core runtime: " + error.message());
}

}  // namespace vesk_ffi
