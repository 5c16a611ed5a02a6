#pragma once

// The bindings' call machinery: every call into the core runs the start-up check, passes a fresh
// CallStatus and turns the returned status into nothing, a thrown VeskError or a thrown
// InternalError.

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include <vesk_ffi/vesk_ffi.h>
#include <veskcore/internal_error.hpp>
#include <veskcore/vesk_error.hpp>

#include "startup_check.hpp"

namespace veskcore {

// Ends the process with the message on standard error, logging nothing before.
[[noreturn]] void fatalError(std::string_view message);

// A new core-owned buffer holding a copy of the bytes. 2^31 bytes or more, or any failure of the
// core, ends the process.
ForeignBuffer foreignBufferFromBytes(std::span<const std::uint8_t> bytes);
// Hands a buffer that the core gave the app back to the core; a failure ends the process.
void deallocateForeignBuffer(ForeignBuffer buffer);

// Turns an error buffer into the error it holds (and releases the buffer), or throws the
// reader's InternalError.
using ErrorLifter = VeskError (*)(ForeignBuffer);
VeskError liftVeskError(ForeignBuffer buffer);

// Nothing for status 0; else throws, ends the process (status 3) or, for status 1 without a
// lifter, throws unexpectedCallError. The error buffer is released in every failing case.
void checkCallStatus(const CallStatus& status, ErrorLifter lifter);

namespace detail {

template <class Export>
auto callCore(ErrorLifter lifter, Export&& call) {
    ensureInitialized();
    CallStatus status{0, ForeignBuffer{0, 0, nullptr}};
    if constexpr (std::is_void_v<std::invoke_result_t<Export&, CallStatus*>>) {
        call(&status);
        checkCallStatus(status, lifter);
    } else {
        // When the status throws, the result is the core's zero value and is dropped unread.
        auto result = call(&status);
        checkCallStatus(status, lifter);
        return result;
    }
}

}  // namespace detail

// `call` receives the status pointer and calls one export; the raw result is returned.
template <class Export>
auto callCore(Export&& call) {
    return detail::callCore(nullptr, call);
}

// The same for an export that can report a VeskError, which is thrown.
template <class Export>
auto callCoreWithError(Export&& call) {
    return detail::callCore(&liftVeskError, call);
}

// Runs a binding that declares no error: anything it throws ends the process with the error's
// description.
template <class Body>
auto fatalOnError(Body&& body) -> std::invoke_result_t<Body&> {
    try {
        return body();
    } catch (const InternalError& e) {
        fatalError(e.message());
    } catch (const VeskError& e) {
        fatalError(e.description());
    }
}

}  // namespace veskcore
