// The exports of VeskAgent. Each method takes over the reference that its handle owns and drops it
// when it returns. The constructor is written out: it builds the callback proxies and the object
// from what the methods' shared body does not cover.

#include <cstdint>

#include <vesk_ffi/vesk_ffi.h>

#include "frame.hpp"
#include "method_export.hpp"
#include "proxies.hpp"
#include "vesk_agent.hpp"

using namespace vesk_ffi;

// Builds the agent in three stages: give all seven inputs an owner, convert the four buffers, then
// pass the results and the proxies to VeskAgent::create. A conversion may throw and unwind the
// lambda, which releases only what already has an owner, so a new argument has to be taken over
// before the first lift.
extern "C" std::uint64_t vesk_ffi_fn_constructor_veskagent_new(
    ForeignBuffer identity, ForeignBuffer agent_name, ForeignBuffer app_version,
    ForeignBuffer paired, std::uint64_t listener, std::uint64_t media, std::uint64_t extras,
    CallStatus* status) {
    // The return type is spelled out because the two returns below differ, one an unexpected error
    // and one a plain handle, and a lambda cannot deduce a common type from them.
    return call_with_error(status, [&]() -> vesk::expected<std::uint64_t, VeskError> {
        // Taken over first, so that a failed call releases every one of them.
        ForeignAgentListener listener_proxy(listener);
        ForeignMediaController media_proxy(media);
        ForeignExtrasHandler extras_proxy(extras);
        // Wrapping a header checks nothing and cannot throw, so a malformed first buffer does not
        // keep the other three from getting an owner. The header is checked when the content is
        // read, in the conversions below. All four buffers stay held until the lambda ends, after
        // create has returned.
        const OwnedBuffer identity_arg(identity);
        const OwnedBuffer agent_name_arg(agent_name);
        const OwnedBuffer app_version_arg(app_version);
        const OwnedBuffer paired_arg(paired);

        // Conversions run in parameter order and the first failure ends the call: with both
        // identity and paired malformed, the app hears only of identity. The name passed to lift
        // appears in the error text, as in "Failed to convert arg 'identity':", so keep it equal
        // to the parameter's name.
        const auto identity_record = lift<IdentityRecord>("identity", identity_arg);
        // Unlike lift, lift_string is given no argument name. The results are strings of their
        // own, so they can be moved on while the buffers are still held.
        std::string name = lift_string(agent_name_arg);
        std::string version = lift_string(app_version_arg);
        const auto devices = lift<std::vector<PairedDeviceRecord>>("paired", paired_arg);
        // The strings and proxies are moved from here and must not be used afterwards; the two
        // converted records are const and are passed as they are.
        auto agent = VeskAgent::create(identity_record, std::move(name), std::move(version),
                                       devices, std::move(listener_proxy), std::move(media_proxy),
                                       std::move(extras_proxy));
        if (!agent) {
            // A failure of create is a returned VeskError, not an exception, and reaches
            // call_with_error as the lambda's result.
            return vesk::unexpected(std::move(agent).error());
        }
        // Gives up the local agent in exchange for the number; the reference now belongs to the
        // handle, and the method call that receives it will use it up.
        return std::move(*agent).into_handle();
    });
}

// A failed call returns the null buffer with length 0, so the app has to look at status before it
// reads the result.
extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_claude_hooks_state(std::uint64_t handle,
                                                                         ForeignBuffer helper_path,
                                                                         CallStatus* status) {
    // The export passes its own address beside the member's, so the shared body knows both
    // signatures at compile time. Change both template arguments when copying this for a new
    // method.
    return run_method<&vesk_ffi_fn_method_veskagent_claude_hooks_state,
                      &VeskAgent::claude_hooks_state>(status, handle, helper_path);
}

// With no result to return, status is the only place where a failure can show.
extern "C" void vesk_ffi_fn_method_veskagent_close_pairing(std::uint64_t handle,
                                                           CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_close_pairing, &VeskAgent::close_pairing>(status,
                                                                                       handle);
}

extern "C" void vesk_ffi_fn_method_veskagent_install_claude_hooks(std::uint64_t handle,
                                                                  ForeignBuffer helper_path,
                                                                  CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_install_claude_hooks,
               &VeskAgent::install_claude_hooks>(status, handle, helper_path);
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_open_pairing(std::uint64_t handle,
                                                                   ForeignBuffer instance,
                                                                   CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskagent_open_pairing, &VeskAgent::open_pairing>(
        status, handle, instance);
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_paired_devices(std::uint64_t handle,
                                                                     CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskagent_paired_devices, &VeskAgent::paired_devices>(
        status, handle);
}

// The result is a plain number with no buffer to release, but the call still uses up the handle's
// reference.
extern "C" std::uint64_t vesk_ffi_fn_method_veskagent_pairing_ttl_seconds(std::uint64_t handle,
                                                                          CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskagent_pairing_ttl_seconds,
                      &VeskAgent::pairing_ttl_seconds>(status, handle);
}

extern "C" std::int8_t vesk_ffi_fn_method_veskagent_revoke(std::uint64_t handle, ForeignBuffer spki,
                                                           CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskagent_revoke, &VeskAgent::revoke>(status, handle,
                                                                                spki);
}

// Both buffers have the same C type, so swapping spki and layout_json would still compile; keep
// the order equal to that of VeskAgent::send_layout.
extern "C" void vesk_ffi_fn_method_veskagent_send_layout(std::uint64_t handle, ForeignBuffer spki,
                                                         ForeignBuffer layout_json,
                                                         CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_send_layout, &VeskAgent::send_layout>(
        status, handle, spki, layout_json);
}

// The names arrive as one buffer holding an encoded list of strings, not as one buffer per name.
extern "C" void vesk_ffi_fn_method_veskagent_set_allowed_actions(std::uint64_t handle,
                                                                 ForeignBuffer names,
                                                                 CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_set_allowed_actions, &VeskAgent::set_allowed_actions>(
        status, handle, names);
}

// Only spki has memory to release; active crosses as a signed byte and is passed on here without
// conversion.
extern "C" void vesk_ffi_fn_method_veskagent_set_mirror(std::uint64_t handle, ForeignBuffer spki,
                                                        std::int8_t active, std::uint32_t page,
                                                        CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_set_mirror, &VeskAgent::set_mirror>(
        status, handle, spki, active, page);
}

extern "C" std::uint16_t vesk_ffi_fn_method_veskagent_start(std::uint64_t handle,
                                                            std::uint16_t port,
                                                            CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskagent_start, &VeskAgent::start>(status, handle, port);
}

// Stopping is separate from destroying: the call drops its own reference, and the object lives on
// while others hold one.
extern "C" void vesk_ffi_fn_method_veskagent_stop(std::uint64_t handle, CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_stop, &VeskAgent::stop>(status, handle);
}

extern "C" void vesk_ffi_fn_method_veskagent_uninstall_claude_hooks(std::uint64_t handle,
                                                                    CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_uninstall_claude_hooks,
               &VeskAgent::uninstall_claude_hooks>(status, handle);
}

// The state is read as a MediaStateRecord and the artwork as an optional byte block, so a missing
// picture is still sent as an encoded optional.
extern "C" void vesk_ffi_fn_method_veskagent_update_media(std::uint64_t handle, ForeignBuffer state,
                                                          ForeignBuffer artwork_jpeg,
                                                          CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_update_media, &VeskAgent::update_media>(
        status, handle, state, artwork_jpeg);
}

extern "C" void vesk_ffi_fn_method_veskagent_update_widget(std::uint64_t handle, ForeignBuffer key,
                                                           ForeignBuffer json, CallStatus* status) {
    run_method<&vesk_ffi_fn_method_veskagent_update_widget, &VeskAgent::update_widget>(
        status, handle, key, json);
}
