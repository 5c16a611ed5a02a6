#pragma once

// The one-time check that the linked core was built from the same interface description as the
// bindings, followed by the registration of the four callback tables.

#include <array>
#include <cstddef>
#include <cstdint>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/interface.hpp>

namespace veskcore {

inline constexpr std::size_t CHECKSUM_COUNT = vesk_ffi::api::ENTRIES.size();

// What the check calls of a core: the linked one's functions, or a test's stand-ins.
struct CoreContract {
    std::uint32_t (*contractVersion)();
    // In the order of vesk_ffi::api::ENTRIES, which is the order of checking.
    std::array<std::uint16_t (*)(), CHECKSUM_COUNT> checksums;
    void (*registerAgentListener)(const AgentListenerVTable*);
    void (*registerClientListener)(const ClientListenerVTable*);
    void (*registerExtrasHandler)(const ExtrasHandlerVTable*);
    void (*registerMediaController)(const MediaControllerVTable*);
};

const CoreContract& linkedCore();

// The values compiled into the bindings, from the description that the core's come from.
inline constexpr std::array<std::uint16_t, CHECKSUM_COUNT> EXPECTED_CHECKSUMS = [] {
    std::array<std::uint16_t, CHECKSUM_COUNT> out{};
    for (std::size_t i = 0; i < CHECKSUM_COUNT; ++i) {
        out[i] = vesk_ffi::api::ENTRIES[i].checksum();
    }
    return out;
}();

enum class StartupCheckResult : std::uint8_t {
    ok = 0,
    contractVersionMismatch = 1,
    apiChecksumMismatch = 2,
};

// The check itself, every time it is called: the contract version, then the checksums up to the
// first mismatch, then, only when all agree, the four tables (AgentListener, ClientListener,
// ExtrasHandler, MediaController).
StartupCheckResult runStartupCheck(const CoreContract& core);

// The core that the process's one check will examine instead of the linked one. Only a call made
// before the first call into the core has an effect.
void useCoreForStartupCheck(const CoreContract& core);

// Runs the check on the first call in the process (concurrent first callers wait for it) and
// keeps its result; a mismatch ends the process, on this call and on every later one.
void ensureInitialized();

}  // namespace veskcore
