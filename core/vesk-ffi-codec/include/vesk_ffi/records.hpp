#pragma once

// The records and enumerations that cross the interface inside buffers, with their fields in wire
// order. Enumerations without fields number their variants as the wire does, from 1; those with
// fields are variants whose alternatives come in wire order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk_ffi {

using Bytes = std::vector<std::uint8_t>;

struct ApprovalOptionRecord {
    std::string label;
    std::string description;
    friend bool operator==(const ApprovalOptionRecord&, const ApprovalOptionRecord&) = default;
};

struct ApprovalQuestionRecord {
    std::string question;
    std::string header;
    std::vector<ApprovalOptionRecord> options;
    bool multi_select = false;
    friend bool operator==(const ApprovalQuestionRecord&, const ApprovalQuestionRecord&) = default;
};

struct ApprovalRecord {
    std::string id;
    std::string session_id;
    std::string tool_name;
    std::string title;
    std::string detail;
    std::uint64_t expires_at_ms = 0;
    std::vector<ApprovalQuestionRecord> questions;
    friend bool operator==(const ApprovalRecord&, const ApprovalRecord&) = default;
};

struct HistoryItemRecord {
    bool user = false;  // false: the assistant's reply
    std::string text;
    friend bool operator==(const HistoryItemRecord&, const HistoryItemRecord&) = default;
};

struct IdentityRecord {
    Bytes cert_der;
    Bytes key_pkcs8;
    std::string spki;
    friend bool operator==(const IdentityRecord&, const IdentityRecord&) = default;
};

enum class PlaybackRecord : std::int32_t { Playing = 1, Paused, Stopped };

struct MediaStateRecord {
    std::optional<PlaybackRecord> playback;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> source_app;
    std::optional<double> duration_s;
    std::optional<double> elapsed_s;
    std::optional<std::uint64_t> elapsed_at_ms;
    std::optional<std::string> artwork_id;
    std::optional<float> volume;
    bool muted = false;
    friend bool operator==(const MediaStateRecord&, const MediaStateRecord&) = default;
};

struct Metrics {
    float cpu_percent = 0;
    std::vector<float> per_core_percent;
    std::uint64_t memory_used_bytes = 0;
    std::uint64_t memory_total_bytes = 0;
    friend bool operator==(const Metrics&, const Metrics&) = default;
};

struct MirrorFrameRecord {
    Bytes jpeg;
    double width = 0;
    double height = 0;
    double grid_x = 0;
    double grid_y = 0;
    double grid_width = 0;
    double grid_height = 0;
    double grid_gap = 0;
    std::uint32_t page = 0;
    friend bool operator==(const MirrorFrameRecord&, const MirrorFrameRecord&) = default;
};

struct PairedDeviceRecord {
    std::string spki;
    std::string name;
    friend bool operator==(const PairedDeviceRecord&, const PairedDeviceRecord&) = default;
};

struct PairingQr {
    std::string instance;
    std::string spki;
    std::vector<std::string> hosts;
    std::uint16_t port = 0;
    std::string token;
    friend bool operator==(const PairingQr&, const PairingQr&) = default;
};

enum class SessionStateRecord : std::int32_t { Working = 1, WaitingApproval, Idle };

struct SessionRecord {
    std::string id;
    std::string tool;
    std::string title;
    std::string project;
    SessionStateRecord state = SessionStateRecord::Idle;
    std::uint64_t started_at_ms = 0;
    std::uint64_t state_since_ms = 0;
    std::optional<std::string> last_prompt;
    std::optional<std::string> last_reply;
    std::optional<std::string> activity;
    std::optional<std::string> permission_mode;
    std::uint32_t approvals_granted = 0;
    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

enum class ApprovalOutcomeRecord : std::int32_t { Allowed = 1, Denied, AnsweredElsewhere, Expired };

enum class ClaudeHooksState : std::int32_t { NotInstalled = 1, Installed, Outdated };

namespace media_command_record {
struct PlayPause {
    friend bool operator==(const PlayPause&, const PlayPause&) = default;
};
struct Next {
    friend bool operator==(const Next&, const Next&) = default;
};
struct Previous {
    friend bool operator==(const Previous&, const Previous&) = default;
};
struct VolumeUp {
    friend bool operator==(const VolumeUp&, const VolumeUp&) = default;
};
struct VolumeDown {
    friend bool operator==(const VolumeDown&, const VolumeDown&) = default;
};
struct SetVolume {
    float value = 0;
    friend bool operator==(const SetVolume&, const SetVolume&) = default;
};
struct ToggleMute {
    friend bool operator==(const ToggleMute&, const ToggleMute&) = default;
};
}  // namespace media_command_record

struct MediaCommandRecord {
    using PlayPause = media_command_record::PlayPause;
    using Next = media_command_record::Next;
    using Previous = media_command_record::Previous;
    using VolumeUp = media_command_record::VolumeUp;
    using VolumeDown = media_command_record::VolumeDown;
    using SetVolume = media_command_record::SetVolume;
    using ToggleMute = media_command_record::ToggleMute;
    using Variant =
        std::variant<PlayPause, Next, Previous, VolumeUp, VolumeDown, SetVolume, ToggleMute>;

    Variant v;
    friend bool operator==(const MediaCommandRecord&, const MediaCommandRecord&) = default;
};

namespace input_event_record {
struct Move {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Button {
    bool right = false;  // false: the left button
    bool down = false;
    friend bool operator==(const Button&, const Button&) = default;
};
struct Click {
    bool right = false;
    std::uint8_t count = 0;
    friend bool operator==(const Click&, const Click&) = default;
};
struct Scroll {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Key {
    std::string key;
    std::vector<std::string> modifiers;
    friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace input_event_record

struct InputEventRecord {
    using Move = input_event_record::Move;
    using Button = input_event_record::Button;
    using Click = input_event_record::Click;
    using Scroll = input_event_record::Scroll;
    using Text = input_event_record::Text;
    using Key = input_event_record::Key;
    using Variant = std::variant<Move, Button, Click, Scroll, Text, Key>;

    Variant v;
    friend bool operator==(const InputEventRecord&, const InputEventRecord&) = default;
};

}  // namespace vesk_ffi
