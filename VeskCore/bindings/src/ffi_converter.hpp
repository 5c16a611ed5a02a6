#pragma once

// The app side of the interface's byte encoding: the shared codec read in its lenient mode (any
// non-zero Bool byte is true, ill-formed UTF-8 becomes U+FFFD, failures are InternalErrors), and
// the lift and lower of every value that crosses the interface.

#include <concepts>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/codec.hpp>
#include <veskcore/records.hpp>

#include "core_call.hpp"

namespace vesk_ffi {

// The app's own records and enumerations in the shared codec, from the interface's description.
#define VESKCORE_TYPE_NAME(Name)                         \
    template <>                                          \
    struct TypeName<veskcore::Name> {                    \
        static constexpr std::string_view value = #Name; \
    };
#define VESKCORE_FIELDS(Name, FIELDS)                                                 \
    VESKCORE_TYPE_NAME(Name)                                                          \
    template <>                                                                       \
    struct Fields<veskcore::Name> {                                                   \
        using R = veskcore::Name;                                                     \
        static constexpr auto list = VESK_FFI_POINTERS(FIELDS, VESK_FFI_APP_POINTER); \
    };
#define VESKCORE_ENUM(Name, CASES) \
    VESKCORE_TYPE_NAME(Name)       \
    template <>                    \
    inline constexpr std::int32_t ENUM_COUNT<veskcore::Name> = VESK_FFI_CASE_COUNT(CASES);
VESK_FFI_RENAMED_RECORDS(VESKCORE_FIELDS)
VESK_FFI_ENUMS(VESKCORE_ENUM)
#undef VESKCORE_ENUM
#undef VESKCORE_FIELDS
#undef VESKCORE_TYPE_NAME

}  // namespace vesk_ffi

namespace veskcore::FfiConverter {

// Text of raw UTF-8 bytes, each ill-formed sequence replaced by U+FFFD.
std::string decodeText(std::span<const std::uint8_t> bytes);

// One value that fills `bytes` exactly, read in place; failures are InternalErrors.
template <class T>
T read(std::span<const std::uint8_t> bytes);

// The bytes of one value; a length or count beyond 32 bits ends the process.
template <class T>
vesk_ffi::Writer write(const T& value);

// A compound value from a buffer that the core returned; the buffer is released once read,
// also when the read fails. A buffer without data is fatal.
template <class T>
T lift(ForeignBuffer buffer);

// A compound value as a new core-owned buffer, for an argument that the core takes over.
template <class T>
ForeignBuffer lower(const T& value);

// A direct text: its raw UTF-8 bytes, without length prefix.
std::string liftString(ForeignBuffer buffer);
ForeignBuffer lowerString(std::string_view text);

inline bool liftBool(std::int8_t byte) {
    return byte != 0;
}
inline std::int8_t lowerBool(bool value) {
    return value ? 1 : 0;
}

// How each argument crosses directly: a text as a raw buffer, a Bool as a byte, a number as
// itself, everything else as an encoded buffer.
inline ForeignBuffer lowerArgument(std::string_view text) {
    return lowerString(text);
}
inline std::int8_t lowerArgument(bool value) {
    return lowerBool(value);
}
template <class T>
concept Number = std::is_arithmetic_v<T> && !std::same_as<T, bool>;
template <class T>
concept Compound = !std::is_arithmetic_v<T> && !std::is_convertible_v<const T&, std::string_view>;

template <Number T>
T lowerArgument(T number) {
    return number;
}
template <Compound T>
ForeignBuffer lowerArgument(const T& value) {
    return lower(value);
}

// --- Definitions ---

[[noreturn]] void throwInternal(const vesk_ffi::ReadError& error);
[[noreturn]] void lengthOverflow();
[[noreturn]] void nullResult();

template <class T>
T read(std::span<const std::uint8_t> bytes) {
    try {
        return vesk_ffi::decode<T>(bytes, vesk_ffi::ReadMode::lenient);
    } catch (const vesk_ffi::ReadError& e) {
        throwInternal(e);
    }
}

template <class T>
vesk_ffi::Writer write(const T& value) {
    try {
        return vesk_ffi::encode(value);
    } catch (const std::length_error&) {
        lengthOverflow();
    }
}

template <class T>
T lift(ForeignBuffer buffer) {
    if (buffer.data == nullptr) {
        nullResult();
    }
    struct Release {
        ForeignBuffer buffer;
        ~Release() { deallocateForeignBuffer(buffer); }
    } release{buffer};
    return read<T>(std::span<const std::uint8_t>(buffer.data, buffer.len));
}

template <class T>
ForeignBuffer lower(const T& value) {
    return foreignBufferFromBytes(write(value).view());
}

}  // namespace veskcore::FfiConverter
