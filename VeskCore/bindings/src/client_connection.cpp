/*
 * Forwards the methods of a ClientConnection to the core's exported functions. The commands share
 * one helper, which passes the connection, the export and the arguments to callMethod and turns a
 * binding error into the end of the process. The object's handle is cloned on request and released
 * in the destructor.
 */
#include <veskcore/client_connection.hpp>

#include <vesk_ffi/vesk_ffi.h>

#include "object_call.hpp"

namespace veskcore {

ClientConnection::~ClientConnection() {
    // A handle is a plain number without a type, so the free function here and the clone function
    // below must both be those of this object's kind.
    releaseHandle(handle_, &vesk_ffi_fn_free_clientconnection);
}

std::uint64_t ClientConnection::cloneHandle() const {
    return cloneObjectHandle(handle_, &vesk_ffi_fn_clone_clientconnection, "ClientConnection");
}

namespace {

// Every command returns nothing and reports no error of its own.
template <class Export, class... Args>
void command(const ClientConnection& connection, Export exportFn, const Args&... args) {
    // An InternalError or VeskError ends the process here and does not reach the caller of a
    // command. Exceptions of other types are not caught.
    fatalOnError([&] { callMethod(connection, exportFn, args...); });
}

}  // namespace

void ClientConnection::action(std::string_view name, const std::optional<std::string>& arg) const {
    // Under the lowerArgument rules the name is a raw text, while the optional is compound and
    // becomes an encoded buffer, even when it holds nothing.
    command(*this, &vesk_ffi_fn_method_clientconnection_action, name, arg);
}

void ClientConnection::answer(std::string_view id,
                              const std::map<std::string, std::string>& answers) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_answer, id, answers);
}

void ClientConnection::cancel() const {
    // Cancelling leaves handle_ untouched; its release still waits for the destructor.
    command(*this, &vesk_ffi_fn_method_clientconnection_cancel);
}

void ClientConnection::decide(std::string_view id, bool allow) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_decide, id, allow);
}

void ClientConnection::mediaCommand(const MediaCommandRecord& record) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_media_command, record);
}

void ClientConnection::requestHistory(std::string_view sessionId) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_request_history, sessionId);
}

void ClientConnection::sendInput(const InputEventRecord& event) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_send_input, event);
}

void ClientConnection::sendLayout(std::string_view layoutJson) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_send_layout, layoutJson);
}

void ClientConnection::sendMirrorFrame(const Bytes& jpeg, double width, double height, double gridX,
                                       double gridY, double gridWidth, double gridHeight,
                                       double gridGap, std::uint32_t page) const {
    // The order must be the export's own. Seven doubles stand in a row, so swapping two of them
    // would still compile and send a wrong geometry.
    command(*this, &vesk_ffi_fn_method_clientconnection_send_mirror_frame, jpeg, width, height,
            gridX, gridY, gridWidth, gridHeight, gridGap, page);
}

void ClientConnection::sendPrompt(std::string_view sessionId, std::string_view text) const {
    // Both arguments are texts, so the compiler would not notice if they changed places.
    command(*this, &vesk_ffi_fn_method_clientconnection_send_prompt, sessionId, text);
}

void ClientConnection::sendTileShot(std::string_view key, const Bytes& jpeg) const {
    command(*this, &vesk_ffi_fn_method_clientconnection_send_tile_shot, key, jpeg);
}

}  // namespace veskcore
