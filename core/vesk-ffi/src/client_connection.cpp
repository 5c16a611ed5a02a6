#include "client_connection.hpp"

#include "fault.hpp"

namespace vesk_ffi {

namespace {

// The writer slot, the outbox and the send tasks come with the bodies of these commands.
[[noreturn]] void not_implemented(const char* method) {
    throw Fault(std::string("ClientConnection::") + method + " is not implemented yet");
}

}  // namespace

void ClientConnection::action(std::string, std::optional<std::string>) {
    not_implemented("action");
}

void ClientConnection::answer(std::string, std::map<std::string, std::string>) {
    not_implemented("answer");
}

void ClientConnection::cancel() {
    not_implemented("cancel");
}

void ClientConnection::decide(std::string, bool) {
    not_implemented("decide");
}

void ClientConnection::media_command(MediaCommandRecord) {
    not_implemented("media_command");
}

void ClientConnection::request_history(std::string) {
    not_implemented("request_history");
}

void ClientConnection::send_input(InputEventRecord) {
    not_implemented("send_input");
}

void ClientConnection::send_layout(std::string) {
    not_implemented("send_layout");
}

void ClientConnection::send_mirror_frame(Bytes, double, double, double, double, double, double,
                                         double, std::uint32_t) {
    not_implemented("send_mirror_frame");
}

void ClientConnection::send_prompt(std::string, std::string) {
    not_implemented("send_prompt");
}

void ClientConnection::send_tile_shot(std::string, Bytes) {
    not_implemented("send_tile_shot");
}

}  // namespace vesk_ffi
