// The exports of VeskAgent. Each method takes over the reference that its handle owns and drops it
// when it returns.

#include <cstdint>

#include <vesk_ffi/vesk_ffi.h>

#include "frame.hpp"
#include "proxies.hpp"
#include "vesk_agent.hpp"

using namespace vesk_ffi;

namespace {

using Agent = Ref<VeskAgent>;

}  // namespace

extern "C" std::uint64_t vesk_ffi_fn_constructor_veskagent_new(
    ForeignBuffer identity, ForeignBuffer agent_name, ForeignBuffer app_version,
    ForeignBuffer paired, std::uint64_t listener, std::uint64_t media, std::uint64_t extras,
    CallStatus* status) {
    return call_with_error(status, [&]() -> vesk::expected<std::uint64_t, VeskError> {
        // Taken over first, so that a failed call releases every one of them.
        ForeignAgentListener listener_proxy(listener);
        ForeignMediaController media_proxy(media);
        ForeignExtrasHandler extras_proxy(extras);
        const OwnedBuffer identity_arg(identity);
        const OwnedBuffer agent_name_arg(agent_name);
        const OwnedBuffer app_version_arg(app_version);
        const OwnedBuffer paired_arg(paired);

        const auto identity_record = lift<IdentityRecord>("identity", identity_arg);
        std::string name = lift_string(agent_name_arg);
        std::string version = lift_string(app_version_arg);
        const auto devices = lift<std::vector<PairedDeviceRecord>>("paired", paired_arg);
        auto agent = VeskAgent::create(identity_record, std::move(name), std::move(version),
                                       devices, std::move(listener_proxy), std::move(media_proxy),
                                       std::move(extras_proxy));
        if (!agent) {
            return vesk::unexpected(std::move(agent).error());
        }
        return std::move(*agent).into_handle();
    });
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_claude_hooks_state(std::uint64_t handle,
                                                                         ForeignBuffer helper_path,
                                                                         CallStatus* status) {
    return call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer helper_path_arg(helper_path);
        return lower(self->claude_hooks_state(lift_string(helper_path_arg)));
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_close_pairing(std::uint64_t handle,
                                                           CallStatus* status) {
    call(status, [&] { Agent::adopt(handle)->close_pairing(); });
}

extern "C" void vesk_ffi_fn_method_veskagent_forget_widget(std::uint64_t handle, ForeignBuffer key,
                                                           CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer key_arg(key);
        self->forget_widget(lift_string(key_arg));
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_install_claude_hooks(std::uint64_t handle,
                                                                  ForeignBuffer helper_path,
                                                                  CallStatus* status) {
    call_with_error(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer helper_path_arg(helper_path);
        return self->install_claude_hooks(lift_string(helper_path_arg));
    });
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_open_pairing(std::uint64_t handle,
                                                                   ForeignBuffer instance,
                                                                   CallStatus* status) {
    return call_with_error(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer instance_arg(instance);
        return lower_result(self->open_pairing(lift_string(instance_arg)),
                            [](const std::string& code) { return lower_string(code); });
    });
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskagent_paired_devices(std::uint64_t handle,
                                                                     CallStatus* status) {
    return call(status, [&] { return lower(Agent::adopt(handle)->paired_devices()); });
}

extern "C" std::uint64_t vesk_ffi_fn_method_veskagent_pairing_ttl_seconds(std::uint64_t handle,
                                                                          CallStatus* status) {
    return call(status, [&] { return Agent::adopt(handle)->pairing_ttl_seconds(); });
}

extern "C" std::int8_t vesk_ffi_fn_method_veskagent_revoke(std::uint64_t handle, ForeignBuffer spki,
                                                           CallStatus* status) {
    return call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer spki_arg(spki);
        return lower_bool(self->revoke(lift_string(spki_arg)));
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_send_layout(std::uint64_t handle, ForeignBuffer spki,
                                                         ForeignBuffer layout_json,
                                                         CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer spki_arg(spki);
        const OwnedBuffer layout_json_arg(layout_json);
        const std::string spki_text = lift_string(spki_arg);
        const std::string layout = lift_string(layout_json_arg);
        self->send_layout(spki_text, layout);
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_set_allowed_actions(std::uint64_t handle,
                                                                 ForeignBuffer names,
                                                                 CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer names_arg(names);
        self->set_allowed_actions(lift<std::vector<std::string>>("names", names_arg));
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_set_mirror(std::uint64_t handle, ForeignBuffer spki,
                                                        std::int8_t active, std::uint32_t page,
                                                        CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer spki_arg(spki);
        const std::string spki_text = lift_string(spki_arg);
        const bool on = lift_bool("active", active);
        self->set_mirror(spki_text, on, page);
    });
}

extern "C" std::uint16_t vesk_ffi_fn_method_veskagent_start(std::uint64_t handle,
                                                            std::uint16_t port,
                                                            CallStatus* status) {
    return call_with_error(status, [&] { return Agent::adopt(handle)->start(port); });
}

extern "C" void vesk_ffi_fn_method_veskagent_stop(std::uint64_t handle, CallStatus* status) {
    call(status, [&] { Agent::adopt(handle)->stop(); });
}

extern "C" void vesk_ffi_fn_method_veskagent_uninstall_claude_hooks(std::uint64_t handle,
                                                                    CallStatus* status) {
    call_with_error(status, [&] { return Agent::adopt(handle)->uninstall_claude_hooks(); });
}

extern "C" void vesk_ffi_fn_method_veskagent_update_media(std::uint64_t handle, ForeignBuffer state,
                                                          ForeignBuffer artwork_jpeg,
                                                          CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer state_arg(state);
        const OwnedBuffer artwork_jpeg_arg(artwork_jpeg);
        const auto media = lift<MediaStateRecord>("state", state_arg);
        auto artwork = lift<std::optional<Bytes>>("artwork_jpeg", artwork_jpeg_arg);
        self->update_media(media, std::move(artwork));
    });
}

extern "C" void vesk_ffi_fn_method_veskagent_update_widget(std::uint64_t handle, ForeignBuffer key,
                                                           ForeignBuffer json, CallStatus* status) {
    call(status, [&] {
        const auto self = Agent::adopt(handle);
        const OwnedBuffer key_arg(key);
        const OwnedBuffer json_arg(json);
        const std::string key_text = lift_string(key_arg);
        const std::string json_text = lift_string(json_arg);
        self->update_widget(key_text, json_text);
    });
}
