#pragma once

// One phone-side connection to a computer: the commands that the phone sends on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <vesk_ffi/records.hpp>

#include "object.hpp"

namespace vesk_ffi {

class ClientConnection final : public Object {
  public:
    ClientConnection() = default;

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
};

}  // namespace vesk_ffi
