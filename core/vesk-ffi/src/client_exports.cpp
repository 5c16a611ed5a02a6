// The exports of VeskClient and ClientConnection. Each method takes over the reference that its
// handle owns and drops it when it returns.

#include <cstdint>
#include <map>

#include <vesk_ffi/vesk_ffi.h>

#include "client_connection.hpp"
#include "frame.hpp"
#include "proxies.hpp"
#include "vesk_client.hpp"

using namespace vesk_ffi;

namespace {

using Client = Ref<VeskClient>;
using Connection = Ref<ClientConnection>;

}  // namespace

// --- VeskClient ---

extern "C" std::uint64_t vesk_ffi_fn_constructor_veskclient_new(ForeignBuffer identity,
                                                                ForeignBuffer device_name,
                                                                ForeignBuffer app_version,
                                                                CallStatus* status) {
    return call_with_error(status, [&]() -> vesk::expected<std::uint64_t, VeskError> {
        const OwnedBuffer identity_arg(identity);
        const OwnedBuffer device_name_arg(device_name);
        const OwnedBuffer app_version_arg(app_version);
        const auto identity_record = lift<IdentityRecord>("identity", identity_arg);
        std::string name = lift_string(device_name_arg);
        std::string version = lift_string(app_version_arg);
        auto client = VeskClient::create(identity_record, std::move(name), std::move(version));
        if (!client) {
            return vesk::unexpected(std::move(client).error());
        }
        return std::move(*client).into_handle();
    });
}

extern "C" std::uint64_t vesk_ffi_fn_method_veskclient_connect(
    std::uint64_t handle, ForeignBuffer agent_spki, ForeignBuffer hosts, std::uint16_t port,
    ForeignBuffer pairing_token, std::uint64_t listener, CallStatus* status) {
    return call(status, [&] {
        const auto self = Client::adopt(handle);
        ForeignClientListener listener_proxy(listener);
        const OwnedBuffer agent_spki_arg(agent_spki);
        const OwnedBuffer hosts_arg(hosts);
        const OwnedBuffer pairing_token_arg(pairing_token);
        std::string spki = lift_string(agent_spki_arg);
        auto host_list = lift<std::vector<std::string>>("hosts", hosts_arg);
        auto token = lift<std::optional<std::string>>("pairing_token", pairing_token_arg);
        return self
            ->connect(std::move(spki), std::move(host_list), port, std::move(token),
                      std::move(listener_proxy))
            .into_handle();
    });
}

extern "C" ForeignBuffer vesk_ffi_fn_method_veskclient_spki(std::uint64_t handle,
                                                            CallStatus* status) {
    return call(status, [&] { return lower_string(Client::adopt(handle)->spki()); });
}

// --- ClientConnection ---

extern "C" void vesk_ffi_fn_method_clientconnection_action(std::uint64_t handle, ForeignBuffer name,
                                                           ForeignBuffer arg, CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer name_arg(name);
        const OwnedBuffer arg_arg(arg);
        std::string action = lift_string(name_arg);
        auto argument = lift<std::optional<std::string>>("arg", arg_arg);
        self->action(std::move(action), std::move(argument));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_answer(std::uint64_t handle, ForeignBuffer id,
                                                           ForeignBuffer answers,
                                                           CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer id_arg(id);
        const OwnedBuffer answers_arg(answers);
        std::string request = lift_string(id_arg);
        auto chosen = lift<std::map<std::string, std::string>>("answers", answers_arg);
        self->answer(std::move(request), std::move(chosen));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_cancel(std::uint64_t handle,
                                                           CallStatus* status) {
    call(status, [&] { Connection::adopt(handle)->cancel(); });
}

extern "C" void vesk_ffi_fn_method_clientconnection_decide(std::uint64_t handle, ForeignBuffer id,
                                                           std::int8_t allow, CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer id_arg(id);
        std::string request = lift_string(id_arg);
        const bool allowed = lift_bool("allow", allow);
        self->decide(std::move(request), allowed);
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_media_command(std::uint64_t handle,
                                                                  ForeignBuffer command,
                                                                  CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer command_arg(command);
        self->media_command(lift<MediaCommandRecord>("command", command_arg));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_request_history(std::uint64_t handle,
                                                                    ForeignBuffer session_id,
                                                                    CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer session_id_arg(session_id);
        self->request_history(lift_string(session_id_arg));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_input(std::uint64_t handle,
                                                               ForeignBuffer event,
                                                               CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer event_arg(event);
        self->send_input(lift<InputEventRecord>("event", event_arg));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_layout(std::uint64_t handle,
                                                                ForeignBuffer layout_json,
                                                                CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer layout_json_arg(layout_json);
        self->send_layout(lift_string(layout_json_arg));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_mirror_frame(
    std::uint64_t handle, ForeignBuffer jpeg, double width, double height, double grid_x,
    double grid_y, double grid_width, double grid_height, double grid_gap, std::uint32_t page,
    CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer jpeg_arg(jpeg);
        self->send_mirror_frame(lift<Bytes>("jpeg", jpeg_arg), width, height, grid_x, grid_y,
                                grid_width, grid_height, grid_gap, page);
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_prompt(std::uint64_t handle,
                                                                ForeignBuffer session_id,
                                                                ForeignBuffer text,
                                                                CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer session_id_arg(session_id);
        const OwnedBuffer text_arg(text);
        std::string session = lift_string(session_id_arg);
        std::string prompt = lift_string(text_arg);
        self->send_prompt(std::move(session), std::move(prompt));
    });
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_tile_shot(std::uint64_t handle,
                                                                   ForeignBuffer key,
                                                                   ForeignBuffer jpeg,
                                                                   CallStatus* status) {
    call(status, [&] {
        const auto self = Connection::adopt(handle);
        const OwnedBuffer key_arg(key);
        const OwnedBuffer jpeg_arg(jpeg);
        std::string tile = lift_string(key_arg);
        auto picture = lift<Bytes>("jpeg", jpeg_arg);
        self->send_tile_shot(std::move(tile), std::move(picture));
    });
}
