#pragma once

// One phone-side connection to a computer: the task that runs it and reports to the app, and the
// commands that the phone sends on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/client/session.hpp>
#include <vesk/runtime/queue.hpp>
#include <vesk/runtime/task.hpp>
#include <vesk/session/identity.hpp>
#include <vesk_ffi/records.hpp>

#include "object.hpp"
#include "proxies.hpp"

namespace vesk_ffi {

// One entry of the connection's writer: the session's writing half arriving or going, or a
// message to write with the warning that a failed write gives (none for some commands).
struct Outgoing {
    enum class Kind { install_writer, clear_writer, message };

    Kind kind = Kind::message;
    std::optional<vesk::client::SessionWriter> writer;
    vesk::proto::ClientMessage message;
    std::string_view warning;
};

struct ConnectRequest {
    vesk::session::Identity identity;
    std::string device_name;
    std::string app_version;
    std::string agent_spki;
    std::vector<std::string> hosts;
    std::uint16_t port = 0;
    std::optional<std::string> pairing_token;
};

class ClientConnection final : public Object {
  public:
    // Starts the connection task and the writer task on the core runtime and returns at once.
    static Ref<ClientConnection> start(ConnectRequest request, ForeignClientListener listener);

    void action(std::string name, std::optional<std::string> arg);
    void answer(std::string id, std::map<std::string, std::string> answers);
    void cancel();
    void decide(std::string id, bool allow);
    void media_command(MediaCommandRecord command);
    void request_history(std::string session_id);
    void send_input(InputEventRecord event);
    void send_layout(std::string layout_json);
    void send_mirror_frame(Bytes jpeg, double width, double height, double grid_x, double grid_y,
                           double grid_width, double grid_height, double grid_gap,
                           std::uint32_t page);
    void send_prompt(std::string session_id, std::string text);
    void send_tile_shot(std::string key, Bytes jpeg);

  private:
    friend class Ref<ClientConnection>;

    ClientConnection(vesk::runtime::Task task, vesk::runtime::QueueSender<Outgoing> outbox)
        : task_(std::move(task)), outbox_(std::move(outbox)) {}

    void send(vesk::proto::ClientMessage message, std::string_view warning = {});

    vesk::runtime::Task task_;
    // Releasing the connection closes it: the writer writes what is queued and ends.
    vesk::runtime::QueueSender<Outgoing> outbox_;
};

}  // namespace vesk_ffi
