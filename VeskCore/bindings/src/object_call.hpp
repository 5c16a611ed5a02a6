#pragma once

// How the object classes call their core methods: the start-up check, a fresh reference of the
// object (the method consumes it, so the object keeps its own), the arguments lowered in order,
// then the export with the reference first and the status last.

#include <cstdint>
#include <string>
#include <tuple>

#include "core_call.hpp"
#include "ffi_converter.hpp"

namespace veskcore {

// A braced list evaluates its elements in order, so the buffers are made in argument order.
template <class... Args>
auto lowerAll(const Args&... args) {
    return std::tuple{FfiConverter::lowerArgument(args)...};
}

namespace detail {

template <class Object, class Export, class... Args>
auto methodBody(const Object& object, Export exportFn, CallStatus* status, const Args&... args) {
    const std::uint64_t self = object.cloneHandle();
    auto lowered = lowerAll(args...);
    return std::apply([&](auto... arg) { return exportFn(self, arg..., status); }, lowered);
}

}  // namespace detail

// A method whose export declares no error.
template <class Object, class Export, class... Args>
auto callMethod(const Object& object, Export exportFn, const Args&... args) {
    return callCore(
        [&](CallStatus* status) { return detail::methodBody(object, exportFn, status, args...); });
}

// A method whose export can report a VeskError, which is thrown.
template <class Object, class Export, class... Args>
auto callThrowingMethod(const Object& object, Export exportFn, const Args&... args) {
    return callCoreWithError(
        [&](CallStatus* status) { return detail::methodBody(object, exportFn, status, args...); });
}

// The reference a constructor returned; 0 would be a core object that is not there.
inline std::uint64_t constructed(std::uint64_t handle) {
    if (handle == 0) {
        throw InternalError::unexpectedNullPointer();
    }
    return handle;
}

// Gives the object's own reference back; `free` is the class's free export.
template <class Free>
void releaseHandle(std::uint64_t handle, Free free) noexcept {
    if (handle == 0) {
        return;
    }
    fatalOnError([&] { callCore([&](CallStatus* status) { free(handle, status); }); });
}

// One more reference of the object; `clone` is the class's clone export. An object made with
// NoHandle stands for nothing, so reaching the core with it is a programming error.
template <class Clone>
std::uint64_t cloneObjectHandle(std::uint64_t handle, Clone clone, const char* className) {
    if (handle == 0) {
        fatalError(std::string(className) + " made with NoHandle has no core object to call");
    }
    return fatalOnError(
        [&] { return callCore([&](CallStatus* status) { return clone(handle, status); }); });
}

}  // namespace veskcore
