/*
 * Maps the protocol's messages to and from JSON by tables instead of code for each type. EnumInfo,
 * RecordInfo and FamilyInfo hold the names on the wire, and the codec's templates walk them.
 * decode_message reads a frame's text, takes the tag as it passes and holds the other members
 * until read_alternative can fill the variant; encode writes the tag first and then the members.
 * Families nested in a message go through read_custom and write_custom. The tables rely on order:
 * tags must stand in the order of the variant's alternatives, enum names in that of the
 * enumerators' values.
 */
#include <vesk/proto/messages.hpp>

#include <array>
#include <cmath>
#include <ostream>
#include <tuple>

#include <vesk/proto/codec.hpp>

#include "reader.hpp"

namespace vesk::proto {

using codec::default_if_missing;
using codec::field;
using codec::skip_if_empty;

}  // namespace vesk::proto

namespace vesk::proto::codec {

// --- Enumerations ---

#define VESK_ENUM_INFO(Type, ...)                                                     \
    template <>                                                                       \
    struct EnumInfo<Type> {                                                           \
        static constexpr std::string_view expecting = "enum " #Type;                  \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

// enum_name indexes these lists with the enumerator's numeric value, so the names must stand in
// the order of the enumerators, counted from 0. Changing a name changes the wire text and what
// to_string returns.
VESK_ENUM_INFO(Encoding, "json");
VESK_ENUM_INFO(ErrorCode, "incompatible_version", "not_paired", "pairing_closed", "invalid_token",
               "bad_message");
VESK_ENUM_INFO(SessionState, "working", "waiting_approval", "idle");
VESK_ENUM_INFO(ApprovalOutcome, "allowed", "denied", "answered_elsewhere", "expired");
VESK_ENUM_INFO(PlaybackState, "playing", "paused", "stopped");
VESK_ENUM_INFO(HistoryRole, "user", "assistant");
VESK_ENUM_INFO(Decision, "allow", "deny");
VESK_ENUM_INFO(MouseButton, "left", "right");

#undef VESK_ENUM_INFO

// --- Records ---

template <>
struct RecordInfo<Capability> {
    // Each field pairs the name on the wire with the member that holds the value, so renaming the
    // C++ member leaves the protocol as it is, while changing the string does not.
    static constexpr std::string_view expecting = "struct Capability";
    static constexpr auto fields =
        std::make_tuple(field("name", &Capability::name), field("version", &Capability::version));
};

template <>
struct RecordInfo<Hello> {
    static constexpr std::string_view expecting = "struct Hello";
    static constexpr auto fields = std::make_tuple(
        field("min_protocol_version", &Hello::min_protocol_version),
        field("max_protocol_version", &Hello::max_protocol_version),
        field("encodings", &Hello::encodings), field("capabilities", &Hello::capabilities),
        field("device_name", &Hello::device_name), field("app_version", &Hello::app_version));
};

template <>
struct RecordInfo<Welcome> {
    static constexpr std::string_view expecting = "struct Welcome";
    static constexpr auto fields = std::make_tuple(
        field("protocol_version", &Welcome::protocol_version),
        field("encoding", &Welcome::encoding), field("capabilities", &Welcome::capabilities),
        field("agent_name", &Welcome::agent_name), field("app_version", &Welcome::app_version));
};

template <>
struct RecordInfo<ErrorMessage> {
    static constexpr std::string_view expecting = "struct ErrorMessage";
    static constexpr auto fields = std::make_tuple(field("code", &ErrorMessage::code),
                                                   field("message", &ErrorMessage::message));
};

template <>
struct RecordInfo<SystemMetrics> {
    static constexpr std::string_view expecting = "struct SystemMetrics";
    static constexpr auto fields =
        std::make_tuple(field("cpu_percent", &SystemMetrics::cpu_percent),
                        field("per_core_percent", &SystemMetrics::per_core_percent),
                        field("memory_used_bytes", &SystemMetrics::memory_used_bytes),
                        field("memory_total_bytes", &SystemMetrics::memory_total_bytes));
};

template <>
struct RecordInfo<AgentSession> {
    static constexpr std::string_view expecting = "struct AgentSession";
    static constexpr auto fields = std::make_tuple(
        field("id", &AgentSession::id), field("tool", &AgentSession::tool),
        field("title", &AgentSession::title), field("project", &AgentSession::project),
        field("state", &AgentSession::state), field("started_at_ms", &AgentSession::started_at_ms),
        field("state_since_ms", &AgentSession::state_since_ms),
        field("last_prompt", &AgentSession::last_prompt),
        field("last_reply", &AgentSession::last_reply), field("activity", &AgentSession::activity),
        field("permission_mode", &AgentSession::permission_mode),
        field("approvals_granted", &AgentSession::approvals_granted));
};

template <>
struct RecordInfo<SessionList> {
    static constexpr std::string_view expecting = "struct SessionList";
    static constexpr auto fields = std::make_tuple(field("sessions", &SessionList::sessions));
};

template <>
struct RecordInfo<ApprovalOption> {
    static constexpr std::string_view expecting = "struct ApprovalOption";
    static constexpr auto fields = std::make_tuple(
        field("label", &ApprovalOption::label), field("description", &ApprovalOption::description));
};

template <>
struct RecordInfo<ApprovalQuestion> {
    static constexpr std::string_view expecting = "struct ApprovalQuestion";
    static constexpr auto fields = std::make_tuple(
        field("question", &ApprovalQuestion::question), field("header", &ApprovalQuestion::header),
        field("options", &ApprovalQuestion::options),
        field("multi_select", &ApprovalQuestion::multi_select));
};

template <>
struct RecordInfo<ApprovalRequest> {
    static constexpr std::string_view expecting = "struct ApprovalRequest";
    // Of the plain records only this one has a field with flags: `questions`, like `answers` in
    // ApprovalDecision, is registered with default_if_missing and skip_if_empty.
    static constexpr auto fields = std::make_tuple(
        field("id", &ApprovalRequest::id), field("session_id", &ApprovalRequest::session_id),
        field("tool_name", &ApprovalRequest::tool_name), field("title", &ApprovalRequest::title),
        field("detail", &ApprovalRequest::detail),
        field("expires_at_ms", &ApprovalRequest::expires_at_ms),
        field("questions", &ApprovalRequest::questions, default_if_missing | skip_if_empty));
};

template <>
struct RecordInfo<MediaState> {
    static constexpr std::string_view expecting = "struct MediaState";
    static constexpr auto fields = std::make_tuple(
        field("playback", &MediaState::playback), field("title", &MediaState::title),
        field("artist", &MediaState::artist), field("album", &MediaState::album),
        field("source_app", &MediaState::source_app), field("duration_s", &MediaState::duration_s),
        field("elapsed_s", &MediaState::elapsed_s),
        field("elapsed_at_ms", &MediaState::elapsed_at_ms),
        field("artwork_id", &MediaState::artwork_id), field("volume", &MediaState::volume),
        field("muted", &MediaState::muted));
};

template <>
struct RecordInfo<HistoryItem> {
    static constexpr std::string_view expecting = "struct HistoryItem";
    static constexpr auto fields =
        std::make_tuple(field("role", &HistoryItem::role), field("text", &HistoryItem::text));
};

template <>
struct RecordInfo<MirrorGrid> {
    static constexpr std::string_view expecting = "struct MirrorGrid";
    static constexpr auto fields = std::make_tuple(
        field("x", &MirrorGrid::x), field("y", &MirrorGrid::y), field("width", &MirrorGrid::width),
        field("height", &MirrorGrid::height), field("gap", &MirrorGrid::gap));
};

// Messages that carry a record read and write exactly its members.
template <>
struct RecordInfo<agent_message::Welcome> : RecordInfo<Welcome> {};
// Welcome and Paired share the Welcome record's table, so a member added there joins both
// messages. `expecting` is inherited too, and names the record and not the message.
template <>
struct RecordInfo<agent_message::Paired> : RecordInfo<Welcome> {};
// encode_over relies on this sharing: a bare SystemMetrics or SessionList written behind the tag
// has the same members as the message that carries it.
template <>
struct RecordInfo<agent_message::Metrics> : RecordInfo<SystemMetrics> {};
template <>
struct RecordInfo<agent_message::Sessions> : RecordInfo<SessionList> {};
template <>
struct RecordInfo<agent_message::ApprovalRequested> : RecordInfo<ApprovalRequest> {};
template <>
struct RecordInfo<agent_message::Media> : RecordInfo<MediaState> {};
template <>
struct RecordInfo<agent_message::Error> : RecordInfo<ErrorMessage> {};
template <>
struct RecordInfo<client_message::Hello> : RecordInfo<Hello> {};

// Bare tags: an object's members are ignored; an array must hold the tag alone.
#define VESK_UNIT_VARIANT(Type)                                       \
    template <>                                                       \
    struct RecordInfo<Type> {                                         \
        static constexpr std::string_view expecting = "unit variant"; \
        static constexpr auto fields = std::make_tuple();             \
    }

// With an empty field table such a variant is written as its tag alone, here
// {"type":"pairing_required"}.
VESK_UNIT_VARIANT(agent_message::PairingRequired);
// The Unknown types take in messages whose tag is not in the family's list. Nothing of the
// original is kept, so writing one out again gives {"type":"unknown"}.
VESK_UNIT_VARIANT(agent_message::Unknown);
VESK_UNIT_VARIANT(client_message::Unknown);
VESK_UNIT_VARIANT(MediaCommand::PlayPause);
VESK_UNIT_VARIANT(MediaCommand::Next);
VESK_UNIT_VARIANT(MediaCommand::Previous);
VESK_UNIT_VARIANT(MediaCommand::VolumeUp);
VESK_UNIT_VARIANT(MediaCommand::VolumeDown);
VESK_UNIT_VARIANT(MediaCommand::ToggleMute);

#undef VESK_UNIT_VARIANT

#define VESK_VARIANT_INFO(Type, Name, ...)                                    \
    template <>                                                               \
    struct RecordInfo<Type> {                                                 \
        using T = Type;                                                       \
        static constexpr std::string_view expecting = "struct variant " Name; \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);          \
    }

// The macro declares `T` as the listed type, so the member pointers belong to it; the quoted name
// is separate text that nothing here compares with the type.
VESK_VARIANT_INFO(agent_message::ApprovalResolved, "AgentMessage::ApprovalResolved",
                  field("id", &T::id), field("outcome", &T::outcome));
VESK_VARIANT_INFO(agent_message::Widget, "AgentMessage::Widget", field("key", &T::key),
                  field("data", &T::data));
VESK_VARIANT_INFO(agent_message::LayoutSet, "AgentMessage::LayoutSet",
                  field("layout_json", &T::layout_json));
VESK_VARIANT_INFO(agent_message::Mirror, "AgentMessage::Mirror", field("active", &T::active),
                  field("page", &T::page));
VESK_VARIANT_INFO(agent_message::History, "AgentMessage::History",
                  field("session_id", &T::session_id), field("items", &T::items));
VESK_VARIANT_INFO(agent_message::PromptResult, "AgentMessage::PromptResult",
                  field("session_id", &T::session_id), field("ok", &T::ok),
                  field("reason", &T::reason));
VESK_VARIANT_INFO(agent_message::MediaArtwork, "AgentMessage::MediaArtwork", field("id", &T::id),
                  field("jpeg_base64", &T::jpeg_base64));

VESK_VARIANT_INFO(client_message::Pair, "ClientMessage::Pair", field("token", &T::token));
VESK_VARIANT_INFO(client_message::ApprovalDecision, "ClientMessage::ApprovalDecision",
                  field("id", &T::id), field("decision", &T::decision),
                  field("answers", &T::answers, default_if_missing | skip_if_empty));
VESK_VARIANT_INFO(client_message::MediaCommand, "ClientMessage::MediaCommand",
                  field("command", &T::command));
VESK_VARIANT_INFO(client_message::Action, "ClientMessage::Action", field("name", &T::name),
                  field("arg", &T::arg));
VESK_VARIANT_INFO(client_message::LayoutState, "ClientMessage::LayoutState",
                  field("layout_json", &T::layout_json));
VESK_VARIANT_INFO(client_message::MirrorFrame, "ClientMessage::MirrorFrame",
                  field("jpeg_base64", &T::jpeg_base64), field("width", &T::width),
                  field("height", &T::height), field("grid", &T::grid), field("page", &T::page));
VESK_VARIANT_INFO(client_message::HistoryRequest, "ClientMessage::HistoryRequest",
                  field("session_id", &T::session_id));
VESK_VARIANT_INFO(client_message::SendPrompt, "ClientMessage::SendPrompt",
                  field("session_id", &T::session_id), field("text", &T::text));
VESK_VARIANT_INFO(client_message::Input, "ClientMessage::Input", field("event", &T::event));
VESK_VARIANT_INFO(client_message::TileShot, "ClientMessage::TileShot", field("key", &T::key),
                  field("jpeg_base64", &T::jpeg_base64));

VESK_VARIANT_INFO(InputEvent::Move, "InputEvent::Move", field("dx", &T::dx), field("dy", &T::dy));
VESK_VARIANT_INFO(InputEvent::Button, "InputEvent::Button", field("button", &T::button),
                  field("down", &T::down));
VESK_VARIANT_INFO(InputEvent::Click, "InputEvent::Click", field("button", &T::button),
                  field("count", &T::count));
VESK_VARIANT_INFO(InputEvent::Scroll, "InputEvent::Scroll", field("dx", &T::dx),
                  field("dy", &T::dy));
VESK_VARIANT_INFO(InputEvent::Text, "InputEvent::Text", field("text", &T::text));
VESK_VARIANT_INFO(InputEvent::Key, "InputEvent::Key", field("key", &T::key),
                  field("modifiers", &T::modifiers));
VESK_VARIANT_INFO(MediaCommand::SetVolume, "MediaCommand::SetVolume", field("value", &T::value));

#undef VESK_VARIANT_INFO

// --- Tagged families ---

// The member that names the variant, the tags in declaration order, and what the reader expects
// when the value is neither object nor array. A family with an unknown alternative (the messages)
// sends every other tag there and takes tags only as strings; the nested families also take the
// variant's index.
template <class Family>
struct FamilyInfo {};

// Position is meaning in `tags`: tag_index returns the place in the list and read_alternative uses
// it as the index into the variant. A new tag therefore goes at the same place as its alternative,
// and Unknown stays last, at index 15 here.
template <>
struct FamilyInfo<AgentMessage> {
    static constexpr std::string_view tag_name = "type";
    static constexpr std::string_view expecting = "internally tagged enum AgentMessage";
    static constexpr bool has_unknown = true;
    static constexpr auto tags = std::to_array<std::string_view>(
        {"welcome", "pairing_required", "paired", "metrics", "sessions", "approval_requested",
         "approval_resolved", "media", "widget", "layout_set", "mirror", "history", "prompt_result",
         "media_artwork", "error"});
};

template <>
struct FamilyInfo<ClientMessage> {
    static constexpr std::string_view tag_name = "type";
    static constexpr std::string_view expecting = "internally tagged enum ClientMessage";
    static constexpr bool has_unknown = true;
    static constexpr auto tags = std::to_array<std::string_view>(
        {"hello", "pair", "approval_decision", "media_command", "action", "layout_state",
         "mirror_frame", "history_request", "send_prompt", "input", "tile_shot"});
};

// Without an unknown alternative, a tag outside the list is a failure; with six tags the accepted
// indices are 0 to 5.
template <>
struct FamilyInfo<InputEvent> {
    static constexpr std::string_view tag_name = "kind";
    static constexpr std::string_view expecting = "internally tagged enum InputEvent";
    static constexpr bool has_unknown = false;
    static constexpr auto tags =
        std::to_array<std::string_view>({"move", "button", "click", "scroll", "text", "key"});
};

// The order also matters on the wire, because identify accepts an index: 5 means set_volume.
// Moving a tag changes what such a number selects.
template <>
struct FamilyInfo<MediaCommand> {
    static constexpr std::string_view tag_name = "kind";
    static constexpr std::string_view expecting = "internally tagged enum MediaCommand";
    static constexpr bool has_unknown = false;
    static constexpr auto tags =
        std::to_array<std::string_view>({"play_pause", "next", "previous", "volume_up",
                                         "volume_down", "set_volume", "toggle_mute"});
};

namespace {

// Compares the tag exactly, case included. Returning tags.size() for an unlisted tag is what makes
// the read step choose Unknown; the other families throw through unknown_variant, whose text lists
// the tags they know.
template <class Family>
std::size_t tag_index(std::string_view tag) {
    using Info = FamilyInfo<Family>;
    for (std::size_t i = 0; i < Info::tags.size(); ++i) {
        if (Info::tags[i] == tag)
            return i;
    }
    if constexpr (Info::has_unknown) {
        return Info::tags.size();  // the unknown alternative comes last
    } else {
        unknown_variant(tag, Info::tags.data(), Info::tags.size());
    }
}

// A nested family's tag: a name or the variant's index.
template <class Family>
std::size_t identify(const Value& tag) {
    using Info = FamilyInfo<Family>;
    // tag_index and the invalid_ functions throw for whatever is not accepted, so no path falls
    // off the end. For a family of six tags, 6 fails with "expected variant index 0 <= i < 6",
    // while a negative number or a float is an invalid type.
    if (tag.is_string())
        return tag_index<Family>(tag.as_string());
    if (tag.kind() == Value::Kind::unsigned_integer) {
        if (tag.as_unsigned() < Info::tags.size())
            return tag.as_unsigned();
        invalid_value(describe(tag), "variant index 0 <= i < " + std::to_string(Info::tags.size()));
    }
    invalid_type(tag, "variant identifier");
}

// Turns an index known at run time into a type known at compile time: the fold tries each
// alternative in turn and skips those whose position differs. `index` must be below the variant's
// size, or nothing is read and `out` stays as it was.
template <class Family>
void read_alternative(std::size_t index, Value&& held, Family& out, Mode mode) {
    using Variant = typename Family::Variant;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (index != J)
                return;
            std::variant_alternative_t<J, Variant> alternative{};
            // Only the matching call gets here, so `held` is moved from once.
            read_record(std::move(held), alternative, mode);
            // The alternative is placed after it was read in full, so a Failure leaves `out`
            // unchanged.
            out.v.template emplace<J>(std::move(alternative));
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// A family held as a value: find the tag, then read the variant from the other members (or the
// elements after the tag).
template <class Family>
void read_tagged(Value&& v, Family& out, Mode mode) {
    using Info = FamilyInfo<Family>;
    // Stays empty until a tag is found, which tells a missing tag from one with index 0.
    std::optional<std::size_t> index;
    Value held;
    if (v.is_object()) {
        json::Object rest;
        // The tag may stand anywhere among the members, so all of them are sorted out before the
        // variant is read. A second tag fails even if it repeats the first. Other repeated names
        // are passed on as they are.
        for (json::Member& m : v.as_object()) {
            if (m.name == Info::tag_name) {
                if (index)
                    duplicate_field(Info::tag_name);
                index = identify<Family>(m.value);
            } else {
                rest.push_back(std::move(m));
            }
        }
        held = Value(std::move(rest));
    } else if (v.is_array()) {
        json::Array& items = v.as_array();
        // In array form the tag comes first and is removed, so that the variant sees only its own
        // elements: ["click", "left", 2] leaves ["left", 2]. An empty array has no tag and fails
        // below as a missing field.
        if (!items.empty()) {
            index = identify<Family>(items.front());
            items.erase(items.begin());
        }
        held = std::move(v);
    } else {
        invalid_type(v, Info::expecting);
    }
    if (!index)
        missing_field(Info::tag_name);
    read_alternative(*index, std::move(held), out, mode);
}

template <class Family>
void write_tagged(std::string& out, const Family& x) {
    using Info = FamilyInfo<Family>;
    out += '{';
    json::write_string(out, Info::tag_name);
    out += ':';
    const std::size_t index = x.v.index();
    // An index past the tag list belongs to the unknown alternative, which has no tag of its own.
    json::write_string(out, index < Info::tags.size() ? Info::tags[index] : "unknown");
    // The tag is already written when write_fields runs; encode_over passes the same `false` at
    // the same point.
    std::visit([&](const auto& alternative) { write_fields(out, alternative, false); }, x.v);
    out += '}';
}

}  // namespace

}  // namespace vesk::proto::codec

// The nested families, found by the codec through argument-dependent lookup.
namespace vesk::proto {
// These run while a message's held members are being read. A Failure from here passes up to
// decode_message, which reports it at the end of the whole message, not where the event stands.
void read_custom(json::Value&& v, InputEvent& out, codec::Mode mode) {
    codec::read_tagged(std::move(v), out, mode);
}
void read_custom(json::Value&& v, MediaCommand& out, codec::Mode mode) {
    codec::read_tagged(std::move(v), out, mode);
}
void write_custom(std::string& out, const InputEvent& x) {
    codec::write_tagged(out, x);
}
void write_custom(std::string& out, const MediaCommand& x) {
    codec::write_tagged(out, x);
}
}  // namespace vesk::proto

namespace vesk::proto::codec {

// A whole message, read straight from the frame's text. The tag is taken as it streams past, so a
// second tag or a tag of the wrong type is reported where it stands; the other members are held
// until the tag is known and then read as the variant, and failures of that step are reported at
// the end of the message.
template <class Family>
vesk::expected<Family, ProtoError> decode_message(std::string_view text) {
    using Info = FamilyInfo<Family>;
    // For example, {"message":"m","type":"error","code":"bad_message"} first holds `message`, then
    // finds index 14 for the tag, holds `code`, and after the closing brace reads both members as
    // agent_message::Error.
    json::Reader reader(text);
    const auto read_tag = [&] {
        // Reads the whole value first, so a syntax error in it is reported as such. Unlike
        // identify, this takes no index: {"type":0} fails.
        Value tag = reader.read_value();
        if (!tag.is_string()) {
            throw reader.error_at(reader.offset(), "invalid type: " + describe(tag) +
                                                       ", expected variant identifier");
        }
        // Both message families have an unknown alternative, so this throws no Failure. That
        // matters, because only the read_alternative step below has a handler for one.
        return tag_index<Family>(tag.as_string());
    };
    try {
        std::size_t index = 0;
        Value held;
        const char first = reader.peek();
        if (first == '{') {
            reader.begin_object();
            json::Object members;
            std::string key;
            bool tagged = false;
            while (reader.next_key(key)) {
                if (key == Info::tag_name) {
                    // Checked before the colon is read, so the error points just past the second
                    // name.
                    if (tagged) {
                        throw reader.error_at(reader.offset(), "duplicate field `" + key + "`");
                    }
                    reader.expect_colon();
                    index = read_tag();
                    tagged = true;
                } else {
                    reader.expect_colon();
                    Value value = reader.read_value();
                    members.push_back(json::Member{std::move(key), std::move(value)});
                }
            }
            // The closing brace has been taken; the other end reports before it.
            if (!tagged)
                throw reader.error_at(reader.offset() - 1, "missing field `type`");
            held = Value(std::move(members));
        } else if (first == '[') {
            reader.begin_array();
            // `[]` has no tag. next_element has taken the bracket, so the offset is set back by
            // one as for objects.
            if (!reader.next_element()) {
                throw reader.error_at(reader.offset() - 1, "missing field `type`");
            }
            index = read_tag();
            json::Array items;
            while (reader.next_element())
                items.push_back(reader.read_value());
            held = Value(std::move(items));
        } else {
            // The value is read whole before it is refused, so empty or malformed text gives its
            // own syntax error; a bare 5 gives "invalid type: integer `5`" at column 1.
            const Value v = reader.read_value();
            throw reader.error_at(reader.offset(), "invalid type: " + describe(v) + ", expected " +
                                                       std::string(Info::expecting));
        }
        // Taken before expect_end skips white space, so that a Failure, which has no position of
        // its own, is placed right at the end of the message.
        const std::size_t end = reader.offset();
        Family out;
        try {
            read_alternative(index, std::move(held), out, Mode::held);
        } catch (Failure& f) {
            throw reader.error_at(end, std::move(f.text));
        }
        // Comes after the variant was read, so a wrong member is reported ahead of trailing
        // characters.
        reader.expect_end();
        return out;
    } catch (json::Error& e) {
        // Only json::Error is turned into a result here; the line and column are already part of
        // its message.
        return vesk::unexpected(ProtoError::json(e.message()));
    }
}

}  // namespace vesk::proto::codec

namespace vesk::proto {

namespace {

template <class E>
std::string_view enum_name(E value) {
    return codec::EnumInfo<E>::names[static_cast<std::size_t>(value)];
}

// Both ends of the range count as inside, and infinities and NaN do not: with a limit of 4000,
// -4000 passes and 4000.5 fails.
bool finite_within(double d, double limit) {
    return std::isfinite(d) && d >= -limit && d <= limit;
}

}  // namespace

std::string_view to_string(Encoding v) {
    return enum_name(v);
}
std::string_view to_string(ErrorCode v) {
    return enum_name(v);
}
std::string_view to_string(SessionState v) {
    return enum_name(v);
}
std::string_view to_string(ApprovalOutcome v) {
    return enum_name(v);
}
std::string_view to_string(PlaybackState v) {
    return enum_name(v);
}
std::string_view to_string(HistoryRole v) {
    return enum_name(v);
}
std::string_view to_string(Decision v) {
    return enum_name(v);
}
std::string_view to_string(MouseButton v) {
    return enum_name(v);
}

// Looks at the contents of an event that was already read. read_custom does not call it, so code
// that acts on an event has to ask for this check itself.
bool InputEvent::is_valid() const {
    // Bounds keep a phone from flinging the pointer or typing whole documents; lengths are bytes.
    constexpr double max_motion = 4000.0;
    constexpr std::size_t max_text = 256;
    constexpr std::size_t max_key = 16;
    constexpr std::size_t max_modifiers = 4;
    struct Check {
        bool operator()(const Move& e) const {
            return finite_within(e.dx, max_motion) && finite_within(e.dy, max_motion);
        }
        bool operator()(const Button&) const { return true; }
        bool operator()(const Click& e) const { return e.count >= 1 && e.count <= 3; }
        bool operator()(const Scroll& e) const {
            return finite_within(e.dx, max_motion) && finite_within(e.dy, max_motion);
        }
        bool operator()(const Text& e) const {
            // 256 bytes hold 256 ASCII characters but only 64 that take four bytes in UTF-8.
            return !e.text.empty() && e.text.size() <= max_text;
        }
        bool operator()(const Key& e) const {
            // Only the length of the key name is bounded here, while each modifier must match one
            // of four lowercase names exactly; `Cmd` makes the event invalid. An empty modifier
            // list passes.
            if (e.key.empty() || e.key.size() > max_key)
                return false;
            if (e.modifiers.size() > max_modifiers)
                return false;
            for (const std::string& m : e.modifiers) {
                if (m != "cmd" && m != "alt" && m != "ctrl" && m != "shift")
                    return false;
            }
            return true;
        }
    };
    return std::visit(Check{}, v);
}

// Appends to `out` without clearing it, so a caller can reuse a buffer but must empty it first, as
// fit_to_frame does.
void encode(const AgentMessage& message, std::string& out) {
    codec::write_tagged(out, message);
}
void encode(const ClientMessage& message, std::string& out) {
    codec::write_tagged(out, message);
}

namespace {

// The agent's message `Message` whose members are those of `record`, held elsewhere.
template <class Message, class Record>
void encode_over(const Record& record, std::string& out) {
    using Info = codec::FamilyInfo<AgentMessage>;
    // The message type must have an entry in `tags`, so Unknown cannot be used here.
    constexpr std::size_t index = AgentMessage::index_of<Message>();
    out += '{';
    json::write_string(out, Info::tag_name);
    out += ':';
    json::write_string(out, Info::tags[index]);
    codec::write_fields(out, record, false);
    out += '}';
}

}  // namespace

// Gives the same text as encoding an AgentMessage that holds the list, because both use the
// record's field table, but needs no AgentMessage to be built.
void encode(const SessionsView& message, std::string& out) {
    encode_over<AgentMessage::Sessions>(message.list, out);
}

void encode(const MetricsView& message, std::string& out) {
    encode_over<AgentMessage::Metrics>(message.metrics, out);
}

// Shortens the list from its end until its message fits in MAX_FRAME, and returns how many
// sessions went. The first session that does not fit ends the search, so later, smaller ones are
// dropped too, and the order of the list decides what is kept. If the first one alone is too big,
// the list ends up empty.
std::size_t fit_to_frame(SessionList& list) {
    std::string text;
    encode(SessionsView{list}, text);
    if (text.size() <= MAX_FRAME)
        return 0;
    // The message's frame around the list, then each session with the comma before it.
    const SessionList none;
    text.clear();
    encode(SessionsView{none}, text);
    // Adds up sizes instead of encoding the growing list again each time. With an empty message
    // of, say, 33 bytes and sessions of 100 each, the size goes to 133, 234 and 335: the first has
    // no comma, the later ones add one byte for it.
    std::size_t size = text.size();
    std::size_t kept = 0;
    for (; kept < list.sessions.size(); ++kept) {
        text.clear();
        codec::write(text, list.sessions[kept]);
        size += text.size() + (kept > 0 ? 1 : 0);
        if (size > MAX_FRAME)
            break;
    }
    const std::size_t dropped = list.sessions.size() - kept;
    list.sessions.resize(kept);
    return dropped;
}

std::string encode(const AgentMessage& message) {
    std::string out;
    out.reserve(128);
    encode(message, out);
    return out;
}

std::string encode(const ClientMessage& message) {
    std::string out;
    out.reserve(128);
    encode(message, out);
    return out;
}

// GoogleTest finds PrintTo through argument-dependent lookup, so failed assertions show a message
// as its JSON text.
void PrintTo(const AgentMessage& message, std::ostream* os) {
    *os << encode(message);
}

void PrintTo(const ClientMessage& message, std::ostream* os) {
    *os << encode(message);
}

// A tag outside the list gives agent_message::Unknown, not an error; syntax failures and members
// that do not fit their variant come back as a json ProtoError.
vesk::expected<AgentMessage, ProtoError> decode_agent_message(std::string_view text) {
    return codec::decode_message<AgentMessage>(text);
}

vesk::expected<ClientMessage, ProtoError> decode_client_message(std::string_view text) {
    return codec::decode_message<ClientMessage>(text);
}

}  // namespace vesk::proto
