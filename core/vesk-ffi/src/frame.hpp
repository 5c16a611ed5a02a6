#pragma once

// The frame that every exported function shares: the fault guard, the declared error as status 1,
// and the conversion of arguments and results.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk/expected.hpp>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/vesk_error.hpp>

#include "buffer.hpp"
#include "fault.hpp"

namespace vesk_ffi {

namespace detail {

// Status 2 with the fault's text, or "Unknown panic!" for a fault without one. Being noexcept, a
// fault raised while this reports one ends the process.
void report_fault(CallStatus* status, const char* text) noexcept;

void report_error(CallStatus* status, const VeskError& error);

template <class T>
struct ExpectedValue;
template <class T>
struct ExpectedValue<vesk::expected<T, VeskError>> {
    using type = T;
};

}  // namespace detail

// Runs the body of one exported call under the fault guard. The body converts the arguments, runs
// and converts the result; whatever it holds (argument buffers, the object reference) is released
// as it unwinds. On a fault the result is zero: the zero buffer, or 0.
template <class Body>
auto call(CallStatus* status, Body&& body) noexcept {
    using R = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (const std::exception& e) {
        detail::report_fault(status, e.what());
    } catch (...) {
        detail::report_fault(status, nullptr);
    }
    if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}

// The same for a body that may report a VeskError: that becomes status 1 with the encoded error,
// and the result is zero.
template <class Body>
auto call_with_error(CallStatus* status, Body&& body) noexcept {
    using R = typename detail::ExpectedValue<std::invoke_result_t<Body&>>::type;
    return call(status, [&]() -> R {
        auto out = body();
        if (!out) {
            detail::report_error(status, out.error());
            if constexpr (!std::is_void_v<R>) {
                return R{};
            } else {
                return;
            }
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*out);
        }
    });
}

// The fault of an argument that cannot be converted.
Fault conversion_fault(std::string_view name, std::string_view reason);

// A direct text argument: its bytes as they are.
std::string lift_string(const OwnedBuffer& buf);

// A compound argument, read strictly; it must fill its buffer.
template <class T>
T lift(std::string_view name, const OwnedBuffer& buf) {
    const auto bytes = buf.bytes();
    try {
        return decode<T>(bytes, ReadMode::strict);
    } catch (const ReadError& e) {
        throw conversion_fault(name, e.what());
    }
}

bool lift_bool(std::string_view name, std::int8_t byte);

inline ForeignBuffer lower_string(std::string_view text) {
    return buffer_of(text);
}

template <class T>
ForeignBuffer lower(const T& value) {
    return encode(value).into_buffer();
}

inline std::int8_t lower_bool(bool value) {
    return value ? 1 : 0;
}

// Converts the value of a result that may hold a VeskError.
template <class T, class F>
auto lower_result(vesk::expected<T, VeskError>&& result, F&& convert)
    -> vesk::expected<std::invoke_result_t<F&, T&>, VeskError> {
    if (!result) {
        return vesk::unexpected(std::move(result).error());
    }
    return convert(*result);
}

}  // namespace vesk_ffi
