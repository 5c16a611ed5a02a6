/*
 * Forwards the agent's events and requests to the app's callback proxies, turning the agent's
 * types into the app's records on the way. Most calls pass straight through; pictures are first
 * decoded from base64 to bytes. No state is kept between calls.
 */
#include "bridges.hpp"

#include <vesk/util/base64.hpp>

#include "convert.hpp"

namespace vesk_ffi {

void ListenerBridge::device_paired(vesk::session::PairedDevice device) {
    listener_.device_paired(PairedDeviceRecord{std::move(device.spki), std::move(device.name)});
}

void ListenerBridge::device_connected(std::string spki) {
    listener_.device_connected(spki);
}

void ListenerBridge::device_disconnected(std::string spki) {
    listener_.device_disconnected(spki);
}

void ListenerBridge::pairing_closed() {
    listener_.pairing_closed();
}

void MediaBridge::command(const vesk::proto::MediaCommand& command) {
    controller_.perform(to_record(command));
}

void ExtrasBridge::perform(const std::string& name, const std::optional<std::string>& arg) {
    handler_.perform(name, arg);
}

void ExtrasBridge::layout_received(const std::string& spki, const std::string& layout_json) {
    handler_.layout_received(spki, layout_json);
}

void ExtrasBridge::mirror_frame(const std::string& spki, const vesk::agent::MirrorFrame& frame) {
    auto jpeg = vesk::util::base64_decode(frame.jpeg_base64);
    if (!jpeg) {
        return;
    }
    // The fields are filled by position, with the nested grid flattened between height and page.
    // Neighbours of the same type, such as grid x and y, could be swapped without a compile error,
    // so the order must follow MirrorFrameRecord.
    handler_.mirror_frame(spki, MirrorFrameRecord{std::move(*jpeg), frame.width, frame.height,
                                                  frame.grid.x, frame.grid.y, frame.grid.width,
                                                  frame.grid.height, frame.grid.gap, frame.page});
}

void ExtrasBridge::tile_shot(const std::string& spki, const std::string& key,
                             const std::string& jpeg_base64) {
    const auto jpeg = vesk::util::base64_decode(jpeg_base64);
    if (!jpeg) {
        return;
    }
    handler_.tile_shot(spki, key, *jpeg);
}

void ExtrasBridge::input(const vesk::proto::InputEvent& event) {
    handler_.input(to_record(event));
}

// The one call here with a result: the app's optional text goes back to the agent unchanged, so
// the agent waits for the app's answer.
std::optional<std::string> ExtrasBridge::send_prompt(const std::string& session_id,
                                                     const std::string& text) {
    return handler_.send_prompt(session_id, text);
}

}  // namespace vesk_ffi
