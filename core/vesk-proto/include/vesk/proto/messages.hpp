#pragma once

// The messages that the agent and a phone exchange, one per frame, as plain values.
// `AgentMessage` goes from the agent to a phone, `ClientMessage` from a phone to the agent.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vesk/expected.hpp>
#include <vesk/proto/error.hpp>
#include <vesk/proto/json.hpp>

namespace vesk::proto {

// The protocol has one version.
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;

enum class Encoding : std::uint8_t { json };

enum class ErrorCode : std::uint8_t {
    incompatible_version,
    not_paired,
    pairing_closed,
    invalid_token,
    bad_message,
};

enum class SessionState : std::uint8_t { working, waiting_approval, idle };

enum class ApprovalOutcome : std::uint8_t { allowed, denied, answered_elsewhere, expired };

enum class PlaybackState : std::uint8_t { playing, paused, stopped };

enum class HistoryRole : std::uint8_t { user, assistant };

enum class Decision : std::uint8_t { allow, deny };

enum class MouseButton : std::uint8_t { left, right };

// The wire name of each value ("waiting_approval").
std::string_view to_string(Encoding);
std::string_view to_string(ErrorCode);
std::string_view to_string(SessionState);
std::string_view to_string(ApprovalOutcome);
std::string_view to_string(PlaybackState);
std::string_view to_string(HistoryRole);
std::string_view to_string(Decision);
std::string_view to_string(MouseButton);

// --- Handshake records ---

struct Capability {
    std::string name;
    std::uint32_t version = 0;
    friend bool operator==(const Capability&, const Capability&) = default;
};

struct Hello {
    std::uint32_t min_protocol_version = 0;
    std::uint32_t max_protocol_version = 0;
    std::vector<Encoding> encodings;
    std::vector<Capability> capabilities;
    std::string device_name;
    std::string app_version;
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
    std::uint32_t protocol_version = PROTOCOL_VERSION;
    Encoding encoding = Encoding::json;
    std::vector<Capability> capabilities;
    std::string agent_name;
    std::string app_version;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct ErrorMessage {
    ErrorCode code = ErrorCode::bad_message;
    std::string message;
    friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

// --- Agent-to-phone records ---

struct SystemMetrics {
    float cpu_percent = 0;
    std::vector<float> per_core_percent;
    std::uint64_t memory_used_bytes = 0;
    std::uint64_t memory_total_bytes = 0;
    friend bool operator==(const SystemMetrics&, const SystemMetrics&) = default;
};

struct AgentSession {
    std::string id;
    std::string tool;
    std::string title;
    std::string project;
    SessionState state = SessionState::idle;
    std::uint64_t started_at_ms = 0;
    std::uint64_t state_since_ms = 0;
    std::optional<std::string> last_prompt;
    std::optional<std::string> last_reply;
    std::optional<std::string> activity;
    std::optional<std::string> permission_mode;
    std::uint32_t approvals_granted = 0;
    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

struct SessionList {
    std::vector<AgentSession> sessions;
    friend bool operator==(const SessionList&, const SessionList&) = default;
};

struct ApprovalOption {
    std::string label;
    std::string description;
    friend bool operator==(const ApprovalOption&, const ApprovalOption&) = default;
};

struct ApprovalQuestion {
    std::string question;
    std::string header;
    std::vector<ApprovalOption> options;
    bool multi_select = false;
    friend bool operator==(const ApprovalQuestion&, const ApprovalQuestion&) = default;
};

struct ApprovalRequest {
    std::string id;
    std::string session_id;
    std::string tool_name;
    std::string title;
    std::string detail;
    std::uint64_t expires_at_ms = 0;
    std::vector<ApprovalQuestion> questions;  // left out of the message when empty
    friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

struct MediaState {
    std::optional<PlaybackState> playback;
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
    friend bool operator==(const MediaState&, const MediaState&) = default;
};

struct HistoryItem {
    HistoryRole role = HistoryRole::user;
    std::string text;
    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

// --- Phone-to-agent records ---

struct MirrorGrid {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double gap = 0;
    friend bool operator==(const MirrorGrid&, const MirrorGrid&) = default;
};

// Answers to the questions of a permission request: question -> chosen answer.
using Answers = std::map<std::string, std::string>;

// The variants of InputEvent and MediaCommand live in namespaces of their own so that the families
// can name them before they are complete.
namespace input_event {
struct Move {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Button {
    MouseButton button = MouseButton::left;
    bool down = false;
    friend bool operator==(const Button&, const Button&) = default;
};
struct Click {
    MouseButton button = MouseButton::left;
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
}  // namespace input_event

// A remote pointer or keyboard event, tagged on the wire by its member "kind".
struct InputEvent {
    using Move = input_event::Move;
    using Button = input_event::Button;
    using Click = input_event::Click;
    using Scroll = input_event::Scroll;
    using Text = input_event::Text;
    using Key = input_event::Key;
    using Variant = std::variant<Move, Button, Click, Scroll, Text, Key>;

    Variant v;

    // Whether the event may reach the computer: bounded motion, 1 to 3 clicks, short texts and
    // keys, known modifiers.
    bool is_valid() const;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

namespace media_command {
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
}  // namespace media_command

// A media control from the phone, tagged on the wire by its member "kind".
struct MediaCommand {
    using PlayPause = media_command::PlayPause;
    using Next = media_command::Next;
    using Previous = media_command::Previous;
    using VolumeUp = media_command::VolumeUp;
    using VolumeDown = media_command::VolumeDown;
    using SetVolume = media_command::SetVolume;
    using ToggleMute = media_command::ToggleMute;
    using Variant =
        std::variant<PlayPause, Next, Previous, VolumeUp, VolumeDown, SetVolume, ToggleMute>;

    Variant v;

    friend bool operator==(const MediaCommand&, const MediaCommand&) = default;
};

// --- The two message families ---

// A variant that a family's alternatives convert to implicitly, so that
// `AgentMessage m = AgentMessage::Mirror{true, 0};` reads as it should.
template <class... Alternatives>
struct MessageFamily {
    using Variant = std::variant<Alternatives...>;

    Variant v;

    MessageFamily() = default;
    template <class T>
    requires(std::is_same_v<std::remove_cvref_t<T>, Alternatives> || ...)
        MessageFamily(T&& alternative)
        : v(std::forward<T>(alternative)) {}

    // The position of alternative T in the family, which is also that of its tag.
    template <class T>
    static constexpr std::size_t index_of() {
        constexpr bool is_t[] = {std::is_same_v<T, Alternatives>...};
        std::size_t i = 0;
        while (!is_t[i])
            ++i;
        return i;
    }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&v);
    }

    friend bool operator==(const MessageFamily&, const MessageFamily&) = default;
};

namespace agent_message {
// Messages that carry a record derive from it, so the record's members are the message's members.
struct Welcome : proto::Welcome {};
struct PairingRequired {
    friend bool operator==(const PairingRequired&, const PairingRequired&) = default;
};
struct Paired : proto::Welcome {};
struct Metrics : SystemMetrics {};
struct Sessions : SessionList {};
struct ApprovalRequested : ApprovalRequest {};
struct ApprovalResolved {
    std::string id;
    ApprovalOutcome outcome = ApprovalOutcome::expired;
    friend bool operator==(const ApprovalResolved&, const ApprovalResolved&) = default;
};
struct Media : MediaState {};
struct Widget {
    std::string key;
    json::Value data;
    friend bool operator==(const Widget&, const Widget&) = default;
};
struct LayoutSet {
    std::string layout_json;
    friend bool operator==(const LayoutSet&, const LayoutSet&) = default;
};
struct Mirror {
    bool active = false;
    std::uint32_t page = 0;
    friend bool operator==(const Mirror&, const Mirror&) = default;
};
struct History {
    std::string session_id;
    std::vector<HistoryItem> items;
    friend bool operator==(const History&, const History&) = default;
};
struct PromptResult {
    std::string session_id;
    bool ok = false;
    std::optional<std::string> reason;
    friend bool operator==(const PromptResult&, const PromptResult&) = default;
};
struct MediaArtwork {
    std::string id;
    std::string jpeg_base64;
    friend bool operator==(const MediaArtwork&, const MediaArtwork&) = default;
};
struct Error : ErrorMessage {};
// Any tag this side does not know, such as a message of a later protocol version.
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace agent_message

struct AgentMessage
    : MessageFamily<agent_message::Welcome, agent_message::PairingRequired, agent_message::Paired,
                    agent_message::Metrics, agent_message::Sessions,
                    agent_message::ApprovalRequested, agent_message::ApprovalResolved,
                    agent_message::Media, agent_message::Widget, agent_message::LayoutSet,
                    agent_message::Mirror, agent_message::History, agent_message::PromptResult,
                    agent_message::MediaArtwork, agent_message::Error, agent_message::Unknown> {
    using MessageFamily::MessageFamily;
    using Welcome = agent_message::Welcome;
    using PairingRequired = agent_message::PairingRequired;
    using Paired = agent_message::Paired;
    using Metrics = agent_message::Metrics;
    using Sessions = agent_message::Sessions;
    using ApprovalRequested = agent_message::ApprovalRequested;
    using ApprovalResolved = agent_message::ApprovalResolved;
    using Media = agent_message::Media;
    using Widget = agent_message::Widget;
    using LayoutSet = agent_message::LayoutSet;
    using Mirror = agent_message::Mirror;
    using History = agent_message::History;
    using PromptResult = agent_message::PromptResult;
    using MediaArtwork = agent_message::MediaArtwork;
    using Error = agent_message::Error;
    using Unknown = agent_message::Unknown;
};

namespace client_message {
struct Hello : proto::Hello {};
struct Pair {
    std::string token;
    friend bool operator==(const Pair&, const Pair&) = default;
};
struct ApprovalDecision {
    std::string id;
    Decision decision = Decision::deny;
    std::optional<Answers> answers;  // left out of the message when not given
    friend bool operator==(const ApprovalDecision&, const ApprovalDecision&) = default;
};
struct MediaCommand {
    proto::MediaCommand command;
    friend bool operator==(const MediaCommand&, const MediaCommand&) = default;
};
struct Action {
    std::string name;
    std::optional<std::string> arg;
    friend bool operator==(const Action&, const Action&) = default;
};
struct LayoutState {
    std::string layout_json;
    friend bool operator==(const LayoutState&, const LayoutState&) = default;
};
struct MirrorFrame {
    std::string jpeg_base64;
    double width = 0;
    double height = 0;
    MirrorGrid grid;
    std::uint32_t page = 0;
    friend bool operator==(const MirrorFrame&, const MirrorFrame&) = default;
};
struct HistoryRequest {
    std::string session_id;
    friend bool operator==(const HistoryRequest&, const HistoryRequest&) = default;
};
struct SendPrompt {
    std::string session_id;
    std::string text;
    friend bool operator==(const SendPrompt&, const SendPrompt&) = default;
};
struct Input {
    InputEvent event;
    friend bool operator==(const Input&, const Input&) = default;
};
struct TileShot {
    std::string key;
    std::string jpeg_base64;
    friend bool operator==(const TileShot&, const TileShot&) = default;
};
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace client_message

struct ClientMessage
    : MessageFamily<client_message::Hello, client_message::Pair, client_message::ApprovalDecision,
                    client_message::MediaCommand, client_message::Action,
                    client_message::LayoutState, client_message::MirrorFrame,
                    client_message::HistoryRequest, client_message::SendPrompt,
                    client_message::Input, client_message::TileShot, client_message::Unknown> {
    using MessageFamily::MessageFamily;
    using Hello = client_message::Hello;
    using Pair = client_message::Pair;
    using ApprovalDecision = client_message::ApprovalDecision;
    using MediaCommand = client_message::MediaCommand;
    using Action = client_message::Action;
    using LayoutState = client_message::LayoutState;
    using MirrorFrame = client_message::MirrorFrame;
    using HistoryRequest = client_message::HistoryRequest;
    using SendPrompt = client_message::SendPrompt;
    using Input = client_message::Input;
    using TileShot = client_message::TileShot;
    using Unknown = client_message::Unknown;
};

// The compact JSON text of a message, appended to `out`. Encoding cannot fail.
void encode(const AgentMessage& message, std::string& out);
void encode(const ClientMessage& message, std::string& out);
std::string encode(const AgentMessage& message);
std::string encode(const ClientMessage& message);

// How GoogleTest shows a message in a failed comparison: its wire text rather than its bytes.
// Declared here, beside the types, so that every test sees the same printer.
void PrintTo(const AgentMessage& message, std::ostream* os);
void PrintTo(const ClientMessage& message, std::ostream* os);

// The `sessions` message over a list held elsewhere: every phone's loop sends each published
// list, and copying it into an AgentMessage first would cost one allocation per text field.
struct SessionsView {
    const SessionList& list;
};
void encode(const SessionsView& message, std::string& out);

// The `metrics` message over figures held elsewhere: each phone is sent every measurement, and
// a copy of it for each would take an allocation for the list of CPUs.
struct MetricsView {
    const SystemMetrics& metrics;
};
void encode(const MetricsView& message, std::string& out);

// Keeps the sessions of `list` that fit, with the rest of the `sessions` message, into one frame:
// from the first on, in order, dropping from the end. Returns how many were dropped.
std::size_t fit_to_frame(SessionList& list);

// One message from the text of one frame; a failure is a ProtoError of the json kind whose text
// names the problem and where reading stopped.
vesk::expected<AgentMessage, ProtoError> decode_agent_message(std::string_view text);
vesk::expected<ClientMessage, ProtoError> decode_client_message(std::string_view text);

// The decoder of a family, for code that is generic over the direction (the frame codec).
template <class Message>
vesk::expected<Message, ProtoError> decode(std::string_view text);
template <>
inline vesk::expected<AgentMessage, ProtoError> decode<AgentMessage>(std::string_view text) {
    return decode_agent_message(text);
}
template <>
inline vesk::expected<ClientMessage, ProtoError> decode<ClientMessage>(std::string_view text) {
    return decode_client_message(text);
}

}  // namespace vesk::proto
