/*
 * Implements the agent object over its core handle. The constructor lowers its arguments, puts the
 * three callback objects in their handle maps and keeps the returned reference in handle_; the
 * destructor gives it back. Each method goes through callMethod or callThrowingMethod, which take
 * a fresh reference from cloneHandle for the export to consume. Methods whose export can report a
 * VeskError throw it, while the others run inside fatalOnError. A shared ReleaseReport follows the
 * callback objects, so that stop can tell the app when the core has let go of them.
 */
#include <veskcore/vesk_agent.hpp>

#include <vesk_ffi/vesk_ffi.h>

#include "callback_tables.hpp"
#include "object_call.hpp"
#include "release_report.hpp"

namespace veskcore {

namespace {

std::uint64_t newAgent(const IdentityRecord& identity, std::string_view agentName,
                       std::string_view appVersion, const std::vector<PairedDeviceRecord>& paired,
                       std::shared_ptr<AgentListener> listener,
                       std::shared_ptr<MediaController> media,
                       std::shared_ptr<ExtrasHandler> extras, ReleaseReport& released) {
    // Before anything is handed over, so that a refusal leaves nothing behind.
    if (!listener || !media || !extras) {
        throw InternalError::unexpectedNullPointer();
    }
    return constructed(callCoreWithError([&](CallStatus* status) {
        // Lowered before the inserts: an exception from lowering then leaves no callback handle in
        // the maps, where nobody would free it.
        auto lowered = lowerAll(identity, agentName, appVersion, paired);
        // The map stores the watched pointer, not the plain one, so that removing the last handle
        // also counts the object as released in the group.
        const std::uint64_t listenerHandle =
            handleMap<AgentListener>().insert(released.watch(std::move(listener)));
        const std::uint64_t mediaHandle =
            handleMap<MediaController>().insert(released.watch(std::move(media)));
        const std::uint64_t extrasHandle =
            handleMap<ExtrasHandler>().insert(released.watch(std::move(extras)));
        return std::apply(
            [&](auto... arg) {
                // The export takes the four lowered arguments first, then the handles in the order
                // listener, media, extras, then the status.
                return vesk_ffi_fn_constructor_veskagent_new(arg..., listenerHandle, mediaHandle,
                                                             extrasHandle, status);
            },
            lowered);
    }));
}

}  // namespace

// newAgent uses *callbacksReleased_, so the class must declare that member before handle_: members
// are initialized in the order of their declaration, whatever order is written here.
VeskAgent::VeskAgent(const IdentityRecord& identity, std::string_view agentName,
                     std::string_view appVersion, const std::vector<PairedDeviceRecord>& paired,
                     std::shared_ptr<AgentListener> listener,
                     std::shared_ptr<MediaController> media, std::shared_ptr<ExtrasHandler> extras)
    : callbacksReleased_(std::make_shared<ReleaseReport>()),
      handle_(newAgent(identity, agentName, appVersion, paired, std::move(listener),
                       std::move(media), std::move(extras), *callbacksReleased_)) {}

VeskAgent::~VeskAgent() {
    releaseHandle(handle_, &vesk_ffi_fn_free_veskagent);
}

// Gives out an additional reference and leaves handle_ as it is. Passing handle_ itself to an
// export that consumes its reference would leave the destructor freeing one that is already spent.
std::uint64_t VeskAgent::cloneHandle() const {
    return cloneObjectHandle(handle_, &vesk_ffi_fn_clone_veskagent, "VeskAgent");
}

ClaudeHooksState VeskAgent::claudeHooksState(std::string_view helperPath) const {
    // The lift is inside fatalOnError too, so a reply that cannot be decoded is handled like a
    // failed call and does not reach the caller.
    return fatalOnError([&] {
        return FfiConverter::lift<ClaudeHooksState>(
            callMethod(*this, &vesk_ffi_fn_method_veskagent_claude_hooks_state, helperPath));
    });
}

void VeskAgent::closePairing() const {
    fatalOnError([&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_close_pairing); });
}

void VeskAgent::installClaudeHooks(std::string_view helperPath) const {
    callThrowingMethod(*this, &vesk_ffi_fn_method_veskagent_install_claude_hooks, helperPath);
}

std::string VeskAgent::openPairing(std::string_view instance) const {
    return FfiConverter::liftString(
        callThrowingMethod(*this, &vesk_ffi_fn_method_veskagent_open_pairing, instance));
}

std::vector<PairedDeviceRecord> VeskAgent::pairedDevices() const {
    return fatalOnError([&] {
        return FfiConverter::lift<std::vector<PairedDeviceRecord>>(
            callMethod(*this, &vesk_ffi_fn_method_veskagent_paired_devices));
    });
}

std::uint64_t VeskAgent::pairingTtlSeconds() const {
    return fatalOnError(
        [&] { return callMethod(*this, &vesk_ffi_fn_method_veskagent_pairing_ttl_seconds); });
}

bool VeskAgent::revoke(std::string_view spki) const {
    return fatalOnError([&] {
        return FfiConverter::liftBool(
            callMethod(*this, &vesk_ffi_fn_method_veskagent_revoke, spki));
    });
}

void VeskAgent::sendLayout(std::string_view spki, std::string_view layoutJson) const {
    fatalOnError(
        [&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_send_layout, spki, layoutJson); });
}

void VeskAgent::setAllowedActions(const std::vector<std::string>& names) const {
    fatalOnError(
        [&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_set_allowed_actions, names); });
}

void VeskAgent::setMirror(std::string_view spki, bool active, std::uint32_t page) const {
    fatalOnError(
        [&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_set_mirror, spki, active, page); });
}

std::uint16_t VeskAgent::start(std::uint16_t port) const {
    return callThrowingMethod(*this, &vesk_ffi_fn_method_veskagent_start, port);
}

void VeskAgent::stop() const {
    fatalOnError([&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_stop); });
}

// Stops the agent first and then asks for the report. If callback objects are still held,
// `released` runs later, on the thread that lets go of the last one, so whatever it captures must
// live until then and be usable from that thread. If none is held, it runs here before this method
// returns. It must not be empty, as calling an empty std::function throws.
void VeskAgent::stop(std::function<void()> released) const {
    stop();
    // Without a ReleaseReport there are no watched objects to wait for, so the callback runs at
    // once.
    if (callbacksReleased_) {
        callbacksReleased_->whenReleased(std::move(released));
    } else {
        released();
    }
}

void VeskAgent::uninstallClaudeHooks() const {
    callThrowingMethod(*this, &vesk_ffi_fn_method_veskagent_uninstall_claude_hooks);
}

// An absent picture and an empty one reach the core as different values, because an optional is
// encoded with a tag ahead of its content.
void VeskAgent::updateMedia(const MediaStateRecord& state,
                            const std::optional<Bytes>& artworkJpeg) const {
    fatalOnError(
        [&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_update_media, state, artworkJpeg); });
}

void VeskAgent::updateWidget(std::string_view key, std::string_view json) const {
    fatalOnError(
        [&] { callMethod(*this, &vesk_ffi_fn_method_veskagent_update_widget, key, json); });
}

}  // namespace veskcore
