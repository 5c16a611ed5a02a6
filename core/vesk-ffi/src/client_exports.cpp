// The exports of VeskClient and ClientConnection. Each method takes over the reference that its
// handle owns and drops it when it returns.

#include <cstdint>

#include <vesk_ffi/vesk_ffi.h>

#include "client_connection.hpp"
#include "frame.hpp"
#include "method_export.hpp"
#include "proxies.hpp"
#include "vesk_client.hpp"

using namespace vesk_ffi;

namespace {

using Client = Ref<VeskClient>;

}  // namespace

// --- VeskClient ---

extern "C" std::uint64_t vesk_ffi_fn_constructor_veskclient_new(ForeignBuffer identity,
                                                                ForeignBuffer device_name,
                                                                ForeignBuffer app_version,
                                                                CallStatus* status) {
    // The lambda names its return type because its two returns differ: an error wrapped in
    // vesk::unexpected and a plain integer handle.
    return call_with_error(status, [&]() -> vesk::expected<std::uint64_t, VeskError> {
        // All three buffers get their owner before the first one is converted, so a conversion
        // that leaves the body early still finds every argument owned.
        const OwnedBuffer identity_arg(identity);
        const OwnedBuffer device_name_arg(device_name);
        const OwnedBuffer app_version_arg(app_version);
        const auto identity_record = lift<IdentityRecord>("identity", identity_arg);
        std::string name = lift_string(device_name_arg);
        std::string version = lift_string(app_version_arg);
        auto client = VeskClient::create(identity_record, std::move(name), std::move(version));
        // A failed creation goes back as a value, and call_with_error passes it to the caller
        // through the status. No handle exists in that case, so the caller has nothing to free.
        if (!client) {
            return vesk::unexpected(std::move(client).error());
        }
        // The new reference leaves C++ as an integer and now belongs to the caller. A method
        // export uses up the reference of the handle that it gets, so a caller that wants to go on
        // using the client clones the handle before each call.
        return std::move(*client).into_handle();
    });
}

// Written out, as the constructor is: the listener arrives as a callback handle and the result is
// a new object, neither of which the methods' shared body converts.
extern "C" std::uint64_t vesk_ffi_fn_method_veskclient_connect(
    std::uint64_t handle, ForeignBuffer agent_spki, ForeignBuffer hosts, std::uint16_t port,
    ForeignBuffer pairing_token, std::uint64_t listener, CallStatus* status) {
    // This uses call and not call_with_error because connecting has no error result: the method
    // returns a connection object directly.
    return call(status, [&] {
        // Adopting comes first so that the handle's reference is dropped however the body ends,
        // also when one of the conversions below fails.
        const auto self = Client::adopt(handle);
        // The listener handle is wrapped before anything is converted, for the same reason: from
        // here on it has an owner, until the proxy is moved into the connection.
        ForeignClientListener listener_proxy(listener);
        const OwnedBuffer agent_spki_arg(agent_spki);
        const OwnedBuffer hosts_arg(hosts);
        const OwnedBuffer pairing_token_arg(pairing_token);
        // Conversion starts only when the handle, the listener and the three buffers all have
        // owners. The port is a plain integer and needs neither an owner nor a conversion.
        std::string spki = lift_string(agent_spki_arg);
        auto host_list = lift<std::vector<std::string>>("hosts", hosts_arg);
        auto token = lift<std::optional<std::string>>("pairing_token", pairing_token_arg);
        // The client's reference is held in self until the connection has been made and turned
        // into a handle. The caller then owns a reference to the connection, separate from the one
        // to the client.
        return self
            ->connect(std::move(spki), std::move(host_list), port, std::move(token),
                      std::move(listener_proxy))
            .into_handle();
    });
}

// The methods from here on share one body, run_method. Its first template argument is the export
// itself and its second the member function to run; the arguments follow in the order of the
// member's parameters.
extern "C" ForeignBuffer vesk_ffi_fn_method_veskclient_spki(std::uint64_t handle,
                                                            CallStatus* status) {
    return run_method<&vesk_ffi_fn_method_veskclient_spki, &VeskClient::spki>(status, handle);
}

// --- ClientConnection ---

extern "C" void vesk_ffi_fn_method_clientconnection_action(std::uint64_t handle, ForeignBuffer name,
                                                           ForeignBuffer arg, CallStatus* status) {
    // The method takes an optional string for arg, so the buffer is passed on even for an action
    // without an argument, and its content says whether there is one.
    run_method<&vesk_ffi_fn_method_clientconnection_action, &ClientConnection::action>(
        status, handle, name, arg);
}

extern "C" void vesk_ffi_fn_method_clientconnection_answer(std::uint64_t handle, ForeignBuffer id,
                                                           ForeignBuffer answers,
                                                           CallStatus* status) {
    // The whole map of answers arrives in the one buffer, not as a buffer for each entry.
    run_method<&vesk_ffi_fn_method_clientconnection_answer, &ClientConnection::answer>(
        status, handle, id, answers);
}

extern "C" void vesk_ffi_fn_method_clientconnection_cancel(std::uint64_t handle,
                                                           CallStatus* status) {
    // Cancelling uses up only the reference of this handle. Clones of it keep their own
    // references, and each must still be freed or spent on a call.
    run_method<&vesk_ffi_fn_method_clientconnection_cancel, &ClientConnection::cancel>(status,
                                                                                       handle);
}

extern "C" void vesk_ffi_fn_method_clientconnection_decide(std::uint64_t handle, ForeignBuffer id,
                                                           std::int8_t allow, CallStatus* status) {
    // The flag crosses the C boundary as an 8-bit integer, while decide takes a bool; the shared
    // body converts between the two.
    run_method<&vesk_ffi_fn_method_clientconnection_decide, &ClientConnection::decide>(
        status, handle, id, allow);
}

extern "C" void vesk_ffi_fn_method_clientconnection_media_command(std::uint64_t handle,
                                                                  ForeignBuffer command,
                                                                  CallStatus* status) {
    // The command is a variant, so its kind and the value that some kinds carry come together in
    // one buffer.
    run_method<&vesk_ffi_fn_method_clientconnection_media_command,
               &ClientConnection::media_command>(status, handle, command);
}

extern "C" void vesk_ffi_fn_method_clientconnection_request_history(std::uint64_t handle,
                                                                    ForeignBuffer session_id,
                                                                    CallStatus* status) {
    // The call gives back nothing but its status, so a caller must not expect the history as its
    // result.
    run_method<&vesk_ffi_fn_method_clientconnection_request_history,
               &ClientConnection::request_history>(status, handle, session_id);
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_input(std::uint64_t handle,
                                                               ForeignBuffer event,
                                                               CallStatus* status) {
    // As with a media command, the one buffer holds both the kind of event and its fields.
    run_method<&vesk_ffi_fn_method_clientconnection_send_input, &ClientConnection::send_input>(
        status, handle, event);
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_layout(std::uint64_t handle,
                                                                ForeignBuffer layout_json,
                                                                CallStatus* status) {
    // The layout is handed on as a string of JSON; nothing in this export looks into it.
    run_method<&vesk_ffi_fn_method_clientconnection_send_layout, &ClientConnection::send_layout>(
        status, handle, layout_json);
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_mirror_frame(
    std::uint64_t handle, ForeignBuffer jpeg, double width, double height, double grid_x,
    double grid_y, double grid_width, double grid_height, double grid_gap, std::uint32_t page,
    CallStatus* status) {
    // Only the picture is a buffer; the numbers cross by value. Seven doubles stand in a row, so
    // the compiler would accept two of them swapped: keep the order here equal to that of the
    // method's parameters.
    run_method<&vesk_ffi_fn_method_clientconnection_send_mirror_frame,
               &ClientConnection::send_mirror_frame>(status, handle, jpeg, width, height, grid_x,
                                                     grid_y, grid_width, grid_height, grid_gap,
                                                     page);
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_prompt(std::uint64_t handle,
                                                                ForeignBuffer session_id,
                                                                ForeignBuffer text,
                                                                CallStatus* status) {
    // Both arguments have the type ForeignBuffer, so exchanging them would compile and send the
    // session's id as the prompt.
    run_method<&vesk_ffi_fn_method_clientconnection_send_prompt, &ClientConnection::send_prompt>(
        status, handle, session_id, text);
}

extern "C" void vesk_ffi_fn_method_clientconnection_send_tile_shot(std::uint64_t handle,
                                                                   ForeignBuffer key,
                                                                   ForeignBuffer jpeg,
                                                                   CallStatus* status) {
    // The key becomes a string and the picture becomes bytes although both arrive as the same C
    // type: the parameter at the same place in the method decides the conversion.
    run_method<&vesk_ffi_fn_method_clientconnection_send_tile_shot,
               &ClientConnection::send_tile_shot>(status, handle, key, jpeg);
}
