#pragma once

// Whether C++ types are the types that a signature of interface.hpp names. The core's proxies
// lower a callback's arguments by their C++ types and the app's entry points lift them by theirs;
// both hold those types against the slot's description at compile time, so that a slot's buffers
// mean the same on both sides and a changed meaning changes the slot's checksum. The core's method
// exports hold the methods they run against their own descriptions the same way.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/interface.hpp>

namespace vesk_ffi::api {

namespace detail {

// The text between `open` and a final '>', or nothing when `type` is not written so.
constexpr std::optional<std::string_view> inside(std::string_view type, std::string_view open) {
    if (!type.starts_with(open) || !type.ends_with('>')) {
        return std::nullopt;
    }
    return trim(type.substr(open.size(), type.size() - open.size() - 1));
}

template <class T>
struct Wrapped {
    static constexpr std::string_view open{};
};
template <class T>
struct Wrapped<std::optional<T>> {
    static constexpr std::string_view open = "optional<";
    using Inner = T;
};
template <class T>
struct Wrapped<std::vector<T>> {
    static constexpr std::string_view open = "sequence<";
    using Inner = T;
};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

// The key and value types of "map<K, V>", split at the comma outside angle brackets.
constexpr std::optional<std::pair<std::string_view, std::string_view>> map_types(
    std::string_view type) {
    const auto inner = inside(type, "map<");
    if (!inner) {
        return std::nullopt;
    }
    int depth = 0;
    for (std::size_t i = 0; i < inner->size(); ++i) {
        const char c = (*inner)[i];
        depth += c == '<' ? 1 : c == '>' ? -1 : 0;
        if (c == ',' && depth == 0) {
            return std::pair{trim(inner->substr(0, i)), trim(inner->substr(i + 1))};
        }
    }
    return std::nullopt;
}

}  // namespace detail

template <class T>
constexpr bool names(std::string_view type) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return type == "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return type == "bool";
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return type == "u8";
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return type == "u16";
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return type == "u32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return type == "u64";
    } else if constexpr (std::is_same_v<T, float>) {
        return type == "f32";
    } else if constexpr (std::is_same_v<T, double>) {
        return type == "f64";
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return type == "bytes";
    } else if constexpr (detail::IsMap<T>::value) {
        const auto kv = detail::map_types(type);
        return kv && names<typename T::key_type>(kv->first) &&
               names<typename T::mapped_type>(kv->second);
    } else if constexpr (!detail::Wrapped<T>::open.empty()) {
        const auto inner = detail::inside(type, detail::Wrapped<T>::open);
        return inner && names<typename detail::Wrapped<T>::Inner>(*inner);
    } else {
        return type == TypeName<T>::value;
    }
}

// Whether a callback slot takes arguments of the types A and gives a result of type R (void for
// none), as its description says.
template <class R, class... A>
constexpr bool is_signature(std::string_view signature) {
    const detail::Types types = detail::types_of(signature);
    if (types.count != sizeof...(A)) {
        return false;
    }
    std::size_t i = 0;
    const bool arguments = (names<std::remove_cvref_t<A>>(types.args[i++]) && ...);
    if constexpr (std::is_void_v<R>) {
        return arguments && types.result.empty();
    } else {
        return arguments && names<R>(types.result);
    }
}

}  // namespace vesk_ffi::api
