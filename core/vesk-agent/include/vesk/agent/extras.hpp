#pragma once

// The meeting point of the computer's services and the phones for everything besides Claude Code
// sessions and media: tile data, tile-page layouts, the live mirror of a phone's page, pictures of
// single tiles, remote input, named actions and typed prompts. What a phone sends is checked here
// before it reaches the computer; what fails a check is dropped and the connection goes on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <vesk/proto/json.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/runtime/broadcast.hpp>

namespace vesk::agent {

// Events a session loop may fall behind by before it loses the oldest and resends all tiles.
inline constexpr std::size_t BROADCAST_CAPACITY = 128;
// Tile data as compact JSON, and layouts in either direction.
inline constexpr std::size_t MAX_WIDGET_BYTES = 65'536;
inline constexpr std::size_t MAX_LAYOUT_BYTES = 65'536;
// Mirror frames and tile pictures from a phone, as base64 text.
inline constexpr std::size_t MAX_PICTURE_BYTES = 204'800;
// Tile keys, of tile data from the computer and of tile pictures from a phone.
inline constexpr std::size_t MAX_TILE_KEY_BYTES = 128;
// A typed prompt after cleaning, in UTF-8 bytes.
inline constexpr std::size_t MAX_PROMPT_BYTES = 4000;

inline constexpr std::string_view PROMPT_EMPTY_OR_TOO_LONG = "The message is empty or too long.";
inline constexpr std::string_view PROMPT_SHELL_COMMAND =
    "Messages starting with \"!\" (shell commands) can't be sent from the phone.";

// What a phone's mirror frame carries: a JPEG of the page it shows.
struct MirrorFrame {
    std::string jpeg_base64;
    double width = 0;
    double height = 0;
    proto::MirrorGrid grid;
    std::uint32_t page = 0;

    friend bool operator==(const MirrorFrame&, const MirrorFrame&) = default;
};

namespace extras_event {
// For every phone.
struct Widget {
    std::string key;
    proto::json::Value data;
    friend bool operator==(const Widget&, const Widget&) = default;
};
// For the phone whose pin is `spki` only.
struct Layout {
    std::string spki;
    std::string layout_json;
    friend bool operator==(const Layout&, const Layout&) = default;
};
// For the phone whose pin is `spki` only.
struct Mirror {
    std::string spki;
    bool active = false;
    std::uint32_t page = 0;
    friend bool operator==(const Mirror&, const Mirror&) = default;
};
}  // namespace extras_event

// One item of the hub's broadcast to the session loops.
struct ExtrasEvent {
    using Widget = extras_event::Widget;
    using Layout = extras_event::Layout;
    using Mirror = extras_event::Mirror;
    using Variant = std::variant<Widget, Layout, Mirror>;

    Variant v;

    friend bool operator==(const ExtrasEvent&, const ExtrasEvent&) = default;
};

// The computer-side services, implemented outside the agent. Each call runs on the caller's
// thread; a failure reported by the app is an exception thrown from here, which ends the task that
// called.
class ExtrasPlatform {
  public:
    virtual ~ExtrasPlatform();
    virtual void perform(const std::string& name, const std::optional<std::string>& arg) = 0;
    virtual void layout_received(const std::string& spki, const std::string& layout_json) = 0;
    virtual void mirror_frame(const std::string& spki, const MirrorFrame& frame) = 0;
    virtual void tile_shot(const std::string& spki, const std::string& key,
                           const std::string& jpeg_base64) = 0;
    virtual void input(const proto::InputEvent& event) = 0;
    // The reason for a refusal, or nothing when the prompt was typed.
    virtual std::optional<std::string> send_prompt(const std::string& session_id,
                                                   const std::string& text) = 0;
};

// One per agent object; shared by the server, every session loop and the sampler thread, across
// stops and starts of the server. No operation holds two of its locks, and none holds one while
// calling the platform or broadcasting.
class ExtrasHub {
  public:
    static std::shared_ptr<ExtrasHub> create(std::shared_ptr<ExtrasPlatform> platform);

    // --- From the computer ---

    // Stores and broadcasts the data of one tile, unless it equals what is stored: objects are
    // equal with their members in any order, and 1 differs from 1.0. Data whose compact JSON is
    // over MAX_WIDGET_BYTES, or a key over MAX_TILE_KEY_BYTES, is dropped with a warning; the
    // stored value stays.
    void update(const std::string& key, proto::json::Value data);
    // Removes the stored data of one tile without telling the phones: for figures that would be
    // stale by the time the next phone connects and is sent every stored tile.
    void forget(std::string_view key);
    // Replaces the whole list of action keys that phones may trigger; empty forbids all.
    void set_allowed_actions(const std::vector<std::string>& names);
    // Starts, moves or stops one phone's mirror, and tells that phone, always.
    void set_mirror(const std::string& spki, bool active, std::uint32_t page);
    // Sends one phone a whole layout; over MAX_LAYOUT_BYTES it is dropped.
    void send_layout(const std::string& spki, const std::string& layout_json);

    // --- For the session loops ---

    // A receiver of the events sent from now on.
    runtime::BroadcastReceiver<ExtrasEvent> subscribe();
    // Every stored tile, in ascending byte order of the keys.
    std::vector<std::pair<std::string, proto::json::Value>> snapshot() const;
    // The mirrored page while that phone's mirror is active.
    std::optional<std::uint32_t> mirror_page(std::string_view spki) const;

    // --- From a phone ---

    // Allowed only when the list holds exactly `name`, or `name:arg` when an argument is given.
    void action(const std::string& name, const std::optional<std::string>& arg);
    void input_from_phone(const proto::InputEvent& event);
    void layout_from_phone(const std::string& spki, const std::string& layout_json);
    // Frames and tile pictures reach the computer only while that phone's mirror is active.
    void mirror_from_phone(const std::string& spki, const MirrorFrame& frame);
    void tile_shot_from_phone(const std::string& spki, const std::string& key,
                              const std::string& jpeg_base64);
    // Turns tabs and line breaks into blanks, removes other control characters, trims white space
    // and checks the result, then has the computer type it. The refusal reason, or nothing when
    // the prompt was typed. It blocks: the session loop runs it on the blocking pool.
    std::optional<std::string> send_prompt(const std::string& session_id, std::string_view text);

  private:
    explicit ExtrasHub(std::shared_ptr<ExtrasPlatform> platform);

    std::shared_ptr<ExtrasPlatform> platform_;
    runtime::Broadcast<ExtrasEvent> events_;

    mutable std::mutex widgets_mutex_;
    // std::string orders by unsigned bytes, which is the order snapshots promise.
    std::map<std::string, proto::json::Value, std::less<>> widgets_;

    mutable std::mutex allowed_mutex_;
    std::unordered_set<std::string> allowed_;

    mutable std::mutex mirrors_mutex_;
    std::map<std::string, std::uint32_t, std::less<>> mirrors_;
};

}  // namespace vesk::agent
