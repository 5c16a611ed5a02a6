/*
 * Checks once per process that the linked core matches these bindings and gives it the callback
 * tables. ensureInitialized reads the stored result of processCheck, which has runStartupCheck
 * examine whichever contract coreToCheck points at when the first caller arrives. The result is
 * never worked out again, so a contract swapped in later goes unnoticed.
 */
#include "startup_check.hpp"

#include <atomic>

#include "callback_tables.hpp"
#include "core_call.hpp"

namespace veskcore {

namespace {

// The macros list the entries in the order of ENTRIES, so the pointers line up with the values.
#define VESKCORE_FUNC(name, signature) &vesk_ffi_checksum_func_##name,
#define VESKCORE_METHOD(object, name, signature) &vesk_ffi_checksum_method_##object##_##name,
#define VESKCORE_CONSTRUCTOR(object, signature) &vesk_ffi_checksum_constructor_##object##_new,
constexpr CoreContract LINKED_CORE{
    &vesk_ffi_contract_version,
    {VESK_FFI_FUNCS(VESKCORE_FUNC) VESK_FFI_METHODS(VESKCORE_METHOD)
         VESK_FFI_CONSTRUCTORS(VESKCORE_CONSTRUCTOR) VESK_FFI_CALLBACK_METHODS(VESKCORE_METHOD)},
    &vesk_ffi_init_callback_vtable_agentlistener,
    &vesk_ffi_init_callback_vtable_clientlistener,
    &vesk_ffi_init_callback_vtable_extrashandler,
    &vesk_ffi_init_callback_vtable_mediacontroller,
};
#undef VESKCORE_FUNC
#undef VESKCORE_METHOD
#undef VESKCORE_CONSTRUCTOR

// Pins the size of ENTRIES, so adding or dropping an interface entry stops the build until this
// number is changed as well.
static_assert(CHECKSUM_COUNT == 58, "the interface has 58 entries with a checksum");

// Holds a pointer and no copy, so a contract put here must stay alive until the first check has
// run.
std::atomic<const CoreContract*> coreToCheck{&LINKED_CORE};

StartupCheckResult processCheck() {
    // A function-local static: the first caller runs the check, concurrent ones wait for it.
    static const StartupCheckResult result = runStartupCheck(*coreToCheck.load());
    return result;
}

}  // namespace

const CoreContract& linkedCore() {
    return LINKED_CORE;
}

StartupCheckResult runStartupCheck(const CoreContract& core) {
    if (core.contractVersion() != vesk_ffi::api::CONTRACT_VERSION) {
        return StartupCheckResult::contractVersionMismatch;
    }
    for (std::size_t i = 0; i < CHECKSUM_COUNT; ++i) {
        // Both arrays follow ENTRIES, so index i means the same entry on each side; a pointer out
        // of place would show up as a mismatch even with a matching core.
        if (core.checksums[i]() != EXPECTED_CHECKSUMS[i]) {
            return StartupCheckResult::apiChecksumMismatch;
        }
    }
    core.registerAgentListener(&agentListenerVTable());
    core.registerClientListener(&clientListenerVTable());
    core.registerExtrasHandler(&extrasHandlerVTable());
    core.registerMediaController(&mediaControllerVTable());
    return StartupCheckResult::ok;
}

void useCoreForStartupCheck(const CoreContract& core) {
    coreToCheck.store(&core);
}

void ensureInitialized() {
    // The mismatch cases need no break, since fatalError ends the process.
    switch (processCheck()) {
        case StartupCheckResult::ok:
            return;
        case StartupCheckResult::contractVersionMismatch:
            fatalError("Core contract version mismatch: try cleaning and rebuilding your project");
        case StartupCheckResult::apiChecksumMismatch:
            fatalError("Core API checksum mismatch: try cleaning and rebuilding your project");
    }
}

}  // namespace veskcore
