#include "convert.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>

namespace vesk_ffi {

namespace proto = vesk::proto;

namespace {

// Enumerations whose variants are in the same order on both sides.
template <class To, class From>
To by_position(From value) {
    return static_cast<To>(static_cast<int>(value) + 1);
}

template <class To, class From>
To from_position(From value) {
    return static_cast<To>(static_cast<int>(value) - 1);
}

// The protocol's enumerations count from 0, the interface's from 1, in the same order.
static_assert(static_cast<int>(proto::ApprovalOutcome::expired) + 1 ==
              static_cast<int>(ApprovalOutcomeRecord::Expired));
static_assert(static_cast<int>(proto::SessionState::idle) + 1 ==
              static_cast<int>(SessionStateRecord::Idle));
static_assert(static_cast<int>(proto::PlaybackState::stopped) + 1 ==
              static_cast<int>(PlaybackRecord::Stopped));
static_assert(static_cast<int>(vesk::agent::claude::ClaudeHooksState::Outdated) + 1 ==
              static_cast<int>(ClaudeHooksState::Outdated));

template <class T, class... Ts>
constexpr std::size_t position_in(const std::variant<Ts...>*) {
    constexpr bool is_t[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (!is_t[i])
        ++i;
    return i;
}

// The two media command families list the same commands in the same order; only SetVolume
// carries a value.
template <class To, class From>
To same_command(const From& command) {
    using FromVariant = typename From::Variant;
    using ToVariant = typename To::Variant;
    static_assert(std::variant_size_v<FromVariant> == std::variant_size_v<ToVariant>);
    static_assert(position_in<typename From::SetVolume>(static_cast<FromVariant*>(nullptr)) ==
                  position_in<typename To::SetVolume>(static_cast<ToVariant*>(nullptr)));
    return std::visit(
        [](const auto& c) -> To {
            using C = std::decay_t<decltype(c)>;
            using T = std::variant_alternative_t<position_in<C>(static_cast<FromVariant*>(nullptr)),
                                                 ToVariant>;
            if constexpr (std::is_empty_v<C>) {
                return To{T{}};
            } else {
                return To{T{c.value}};
            }
        },
        command.v);
}

proto::MouseButton button(bool right) {
    return right ? proto::MouseButton::right : proto::MouseButton::left;
}

}  // namespace

ApprovalRecord to_record(const proto::ApprovalRequest& request) {
    ApprovalRecord out{request.id,
                       request.session_id,
                       request.tool_name,
                       request.title,
                       request.detail,
                       request.expires_at_ms,
                       {}};
    out.questions.reserve(request.questions.size());
    for (const auto& q : request.questions) {
        ApprovalQuestionRecord question{q.question, q.header, {}, q.multi_select};
        question.options.reserve(q.options.size());
        for (const auto& o : q.options) {
            question.options.push_back(ApprovalOptionRecord{o.label, o.description});
        }
        out.questions.push_back(std::move(question));
    }
    return out;
}

ApprovalOutcomeRecord to_record(proto::ApprovalOutcome outcome) {
    return by_position<ApprovalOutcomeRecord>(outcome);
}

SessionRecord to_record(const proto::AgentSession& s) {
    return SessionRecord{s.id,
                         s.tool,
                         s.title,
                         s.project,
                         by_position<SessionStateRecord>(s.state),
                         s.started_at_ms,
                         s.state_since_ms,
                         s.last_prompt,
                         s.last_reply,
                         s.activity,
                         s.permission_mode,
                         s.approvals_granted};
}

HistoryItemRecord to_record(const proto::HistoryItem& item) {
    return HistoryItemRecord{item.role == proto::HistoryRole::user, item.text};
}

Metrics to_record(const proto::SystemMetrics& m) {
    return Metrics{m.cpu_percent, m.per_core_percent, m.memory_used_bytes, m.memory_total_bytes};
}

MediaStateRecord to_record(const proto::MediaState& s) {
    MediaStateRecord out;
    if (s.playback) {
        out.playback = by_position<PlaybackRecord>(*s.playback);
    }
    out.title = s.title;
    out.artist = s.artist;
    out.album = s.album;
    out.source_app = s.source_app;
    out.duration_s = s.duration_s;
    out.elapsed_s = s.elapsed_s;
    out.elapsed_at_ms = s.elapsed_at_ms;
    out.artwork_id = s.artwork_id;
    out.volume = s.volume;
    out.muted = s.muted;
    return out;
}

proto::MediaState from_record(const MediaStateRecord& s) {
    proto::MediaState out;
    if (s.playback) {
        out.playback = from_position<proto::PlaybackState>(*s.playback);
    }
    out.title = s.title;
    out.artist = s.artist;
    out.album = s.album;
    out.source_app = s.source_app;
    out.duration_s = s.duration_s;
    out.elapsed_s = s.elapsed_s;
    out.elapsed_at_ms = s.elapsed_at_ms;
    out.artwork_id = s.artwork_id;
    out.volume = s.volume;
    out.muted = s.muted;
    return out;
}

MediaCommandRecord to_record(const proto::MediaCommand& command) {
    return same_command<MediaCommandRecord>(command);
}

proto::MediaCommand from_record(const MediaCommandRecord& command) {
    return same_command<proto::MediaCommand>(command);
}

InputEventRecord to_record(const proto::InputEvent& event) {
    using R = InputEventRecord;
    using P = proto::InputEvent;
    return std::visit(
        [](const auto& e) -> R {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, P::Move>) {
                return R{R::Move{e.dx, e.dy}};
            } else if constexpr (std::is_same_v<E, P::Button>) {
                return R{R::Button{e.button == proto::MouseButton::right, e.down}};
            } else if constexpr (std::is_same_v<E, P::Click>) {
                return R{R::Click{e.button == proto::MouseButton::right, e.count}};
            } else if constexpr (std::is_same_v<E, P::Scroll>) {
                return R{R::Scroll{e.dx, e.dy}};
            } else if constexpr (std::is_same_v<E, P::Text>) {
                return R{R::Text{e.text}};
            } else {
                static_assert(std::is_same_v<E, P::Key>);
                return R{R::Key{e.key, e.modifiers}};
            }
        },
        event.v);
}

proto::InputEvent from_record(const InputEventRecord& event) {
    using R = InputEventRecord;
    using P = proto::InputEvent;
    return std::visit(
        [](const auto& e) -> P {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, R::Move>) {
                return P{P::Move{e.dx, e.dy}};
            } else if constexpr (std::is_same_v<E, R::Button>) {
                return P{P::Button{button(e.right), e.down}};
            } else if constexpr (std::is_same_v<E, R::Click>) {
                return P{P::Click{button(e.right), e.count}};
            } else if constexpr (std::is_same_v<E, R::Scroll>) {
                return P{P::Scroll{e.dx, e.dy}};
            } else if constexpr (std::is_same_v<E, R::Text>) {
                return P{P::Text{e.text}};
            } else {
                static_assert(std::is_same_v<E, R::Key>);
                return P{P::Key{e.key, e.modifiers}};
            }
        },
        event.v);
}

PairedDeviceRecord to_record(const vesk::session::PairedDevice& device) {
    return PairedDeviceRecord{device.spki, device.name};
}

vesk::session::PairedDevice from_record(const PairedDeviceRecord& device) {
    return vesk::session::PairedDevice{device.spki, device.name};
}

IdentityRecord to_record(const vesk::session::Identity& identity) {
    return IdentityRecord{identity.cert_der, identity.key_pkcs8, identity.spki};
}

ClaudeHooksState to_record(vesk::agent::claude::ClaudeHooksState state) {
    return by_position<ClaudeHooksState>(state);
}

}  // namespace vesk_ffi
