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

#define VESKCORE_FIELDS(Type, ...)                                 \
    template <>                                                    \
    struct Fields<veskcore::Type> {                                \
        using R = veskcore::Type;                                  \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    };
VESKCORE_FIELDS(ApprovalQuestionRecord, &R::question, &R::header, &R::options, &R::multiSelect)
VESKCORE_FIELDS(ApprovalRecord, &R::id, &R::sessionId, &R::toolName, &R::title, &R::detail,
                &R::expiresAtMs, &R::questions)
VESKCORE_FIELDS(IdentityRecord, &R::certDer, &R::keyPkcs8, &R::spki)
VESKCORE_FIELDS(MediaStateRecord, &R::playback, &R::title, &R::artist, &R::album, &R::sourceApp,
                &R::durationS, &R::elapsedS, &R::elapsedAtMs, &R::artworkId, &R::volume, &R::muted)
VESKCORE_FIELDS(Metrics, &R::cpuPercent, &R::perCorePercent, &R::memoryUsedBytes,
                &R::memoryTotalBytes)
VESKCORE_FIELDS(MirrorFrameRecord, &R::jpeg, &R::width, &R::height, &R::gridX, &R::gridY,
                &R::gridWidth, &R::gridHeight, &R::gridGap, &R::page)
VESKCORE_FIELDS(SessionRecord, &R::id, &R::tool, &R::title, &R::project, &R::state, &R::startedAtMs,
                &R::stateSinceMs, &R::lastPrompt, &R::lastReply, &R::activity, &R::permissionMode,
                &R::approvalsGranted)
#undef VESKCORE_FIELDS

#define VESKCORE_ENUM(Type, count)                       \
    template <>                                          \
    struct EnumName<veskcore::Type> {                    \
        static constexpr std::string_view value = #Type; \
    };                                                   \
    template <>                                          \
    inline constexpr std::int32_t ENUM_COUNT<veskcore::Type> = count;
VESKCORE_ENUM(ApprovalOutcomeRecord, 4)
VESKCORE_ENUM(ClaudeHooksState, 3)
VESKCORE_ENUM(PlaybackRecord, 3)
VESKCORE_ENUM(SessionStateRecord, 3)
#undef VESKCORE_ENUM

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
