#pragma once

// The body that the method exports share, as the app's callback entry points share theirs: the
// object's reference and every argument taken over before anything is read, so that a failed call
// releases them all; the arguments lifted in order, each under the name that the export's
// description gives it; the method run and its result lowered. The method's C++ types are held
// against that description at compile time, so a method and its export cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk/expected.hpp>
#include <vesk_ffi/interface.hpp>
#include <vesk_ffi/typed_signature.hpp>
#include <vesk_ffi/vesk_error.hpp>

#include "buffer.hpp"
#include "frame.hpp"
#include "object.hpp"

namespace vesk_ffi {

namespace detail {

template <class M>
struct MethodType;
template <class O, class R, class... A>
struct MethodType<R (O::*)(A...)> {
    using Object = O;
    using Result = R;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class O, class R, class... A>
struct MethodType<R (O::*)(A...) const> : MethodType<R (O::*)(A...)> {};

// A result that may hold a VeskError, and the value it holds.
template <class R>
struct Returned {
    using Value = R;
    static constexpr bool throws = false;
};
template <class T>
struct Returned<vesk::expected<T, VeskError>> {
    using Value = T;
    static constexpr bool throws = true;
};

// How an argument arrives: a Bool as a byte, a number as itself, anything else in a buffer.
template <class T>
using Arriving = std::conditional_t<std::is_same_v<T, bool>, std::int8_t,
                                    std::conditional_t<std::is_arithmetic_v<T>, T, ForeignBuffer>>;

// An argument for the length of the call; a buffer is owned from the moment it arrives.
template <class T>
class Held {
  public:
    explicit Held(Arriving<T> value) noexcept : value_(value) {}

    T lift(std::string_view name) const {
        if constexpr (std::is_same_v<T, bool>) {
            return lift_bool(name, value_);
        } else if constexpr (std::is_arithmetic_v<T>) {
            return value_;
        } else if constexpr (std::is_same_v<T, std::string>) {
            return lift_string(value_);
        } else {
            return vesk_ffi::lift<T>(name, value_);
        }
    }

  private:
    std::conditional_t<std::is_same_v<Arriving<T>, ForeignBuffer>, OwnedBuffer, Arriving<T>> value_;
};

// How a result leaves: a text as its bytes, a Bool as a byte, a number as itself, anything else
// encoded.
template <class T>
auto lowered_result(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return lower_string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return lower_bool(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return value;
    } else {
        return lower(value);
    }
}

template <auto Export, auto Method, class Args = typename MethodType<decltype(Method)>::Args>
struct MethodExport;

template <auto Export, auto Method, class... Args>
struct MethodExport<Export, Method, std::tuple<Args...>> {
    using Object = typename MethodType<decltype(Method)>::Object;
    using Result = typename MethodType<decltype(Method)>::Result;
    static constexpr std::string_view signature = api::METHOD_SIGNATURE<Export>;

    static_assert(!signature.empty(), "an export that the description does not list");
    static_assert(api::is_signature<typename Returned<Result>::Value, Args...>(signature) &&
                      Returned<Result>::throws == api::throws_error(signature),
                  "the method differs from its export's description");

    static auto run(CallStatus* status, std::uint64_t handle, Arriving<Args>... args) noexcept {
        const auto body = [&] {
            const auto self = Ref<Object>::adopt(handle);
            // A braced list runs in order: every argument is held before the first is lifted, and
            // they are lifted in the order of the description.
            std::tuple<Held<Args>...> held{args...};
            auto lifted = lift_all(held, std::index_sequence_for<Args...>{});
            return std::apply(
                [&](Args&... a) -> Result { return ((*self).*Method)(std::move(a)...); }, lifted);
        };
        if constexpr (std::is_void_v<Result>) {
            return call(status, body);
        } else if constexpr (!Returned<Result>::throws) {
            return call(status, [&] { return lowered_result(body()); });
        } else if constexpr (std::is_void_v<typename Returned<Result>::Value>) {
            return call_with_error(status, body);
        } else {
            return call_with_error(status, [&] {
                return lower_result(body(),
                                    [](const auto& value) { return lowered_result(value); });
            });
        }
    }

  private:
    template <std::size_t... I>
    static std::tuple<Args...> lift_all(const std::tuple<Held<Args>...>& held,
                                        std::index_sequence<I...>) {
        return std::tuple<Args...>{std::get<I>(held).lift(api::argument_name(signature, I))...};
    }
};

}  // namespace detail

// Runs the method `Method` for the export `Export`, with the export's own arguments after the
// object's handle.
template <auto Export, auto Method, class... Arrived>
auto run_method(CallStatus* status, std::uint64_t handle, Arrived... args) noexcept {
    return detail::MethodExport<Export, Method>::run(status, handle, args...);
}

}  // namespace vesk_ffi
