/*
 * Translates the core's protocol, session and hook-state types into the records of the foreign
 * interface, and some of them back. Plain records go through a field list that a macro expands
 * into one assignment per field; each assignment calls converted, which picks a copy, an
 * enumeration shift, a walk through an optional or a list, or a nested conversion from the two
 * types alone. Variants are visited and rebuilt on the other side. Nearly all of these choices are
 * made while compiling, so a type that does not fit stops the build. The functions share no state
 * and return new values.
 */
#include "convert.hpp"

#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/record_fields.hpp>

namespace vesk_ffi {

namespace proto = vesk::proto;

namespace {

// Enumerations whose variants are in the same order on both sides.
template <class To, class From>
To by_position(From value) {
    // The first protocol variant, 0, becomes 1 and the third, 2, becomes 3. Nothing is checked at
    // run time, so the two enumerations must keep the same order.
    return static_cast<To>(static_cast<int>(value) + 1);
}

// The inverse of by_position: 1 becomes 0 and 3 becomes 2. The value must be a real variant of the
// interface's enumeration, which has none below 1.
template <class To, class From>
To from_position(From value) {
    return static_cast<To>(static_cast<int>(value) - 1);
}

// The protocol's enumerations count from 0, the interface's from 1, in the same order.
static_assert(static_cast<int>(proto::ApprovalOutcome::expired) + 1 ==
              static_cast<int>(ApprovalOutcomeRecord::Expired));
// Each of these assertions compares one variant of a pair. Inserting a variant before it on one
// side only stops the build, but the order of the others has to be kept equal by hand.
static_assert(static_cast<int>(proto::SessionState::idle) + 1 ==
              static_cast<int>(SessionStateRecord::Idle));
static_assert(static_cast<int>(proto::PlaybackState::stopped) + 1 ==
              static_cast<int>(PlaybackRecord::Stopped));
// This state comes from the agent's code and not from the protocol, but follows the same rule. The
// unqualified name is the interface's enumeration.
static_assert(static_cast<int>(vesk::agent::claude::ClaudeHooksState::Outdated) + 1 ==
              static_cast<int>(ClaudeHooksState::Outdated));

// Gives the index of T in a variant's list of types: for a variant of A, B and C, C gives 2. The
// pointer only carries the type and is never read, so callers pass a null one.
template <class T, class... Ts>
constexpr std::size_t position_in(const std::variant<Ts...>*) {
    constexpr bool is_t[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    // There is no bound because T must be in the list. The function is used only in constant
    // expressions, where running past the array is a compile error.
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
    // These two assertions catch a command added on one side or SetVolume moved on one side. Two
    // commands without a value that change places on one side would pass, so change both lists
    // together.
    static_assert(std::variant_size_v<FromVariant> == std::variant_size_v<ToVariant>);
    static_assert(position_in<typename From::SetVolume>(static_cast<FromVariant*>(nullptr)) ==
                  position_in<typename To::SetVolume>(static_cast<ToVariant*>(nullptr)));
    // The command's index in its own variant selects the type at the same index in the other: what
    // sits at index 2 there becomes what sits at index 2 here.
    return std::visit(
        [](const auto& c) -> To {
            using C = std::decay_t<decltype(c)>;
            using T = std::variant_alternative_t<position_in<C>(static_cast<FromVariant*>(nullptr)),
                                                 ToVariant>;
            // An empty command has no value member, so the choice must be made while compiling; an
            // ordinary if would not compile for it.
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

// These must be declared before the template converted. Their arguments belong to vesk::proto, so
// lookup by argument would not search this namespace when the template is instantiated. They also
// hide the outer overloads of to_record inside this namespace, so another nested record type needs
// its declaration here too.
ApprovalOptionRecord to_record(const proto::ApprovalOption& option);
ApprovalQuestionRecord to_record(const proto::ApprovalQuestion& question);

// These flags let converted recognise an optional or a list; the specialisations match exactly
// those two templates.
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;
template <class T>
inline constexpr bool IS_VECTOR = false;
template <class T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;

// One field of a record from the field of the same name on the other side: a value of the same
// type as it is, an enumeration by position, optionals and lists value by value, a nested record
// through its own conversion.
template <class To, class From>
To converted(const From& from) {
    // This test comes first, so an optional or a list of the same type on both sides is copied
    // whole; the branches below see only types that differ.
    if constexpr (std::is_same_v<To, From>) {
        return from;
    } else if constexpr (std::is_enum_v<To>) {
        // The condition reads as ENUM_COUNT of To being greater than 0. A count marks To as an
        // interface enumeration, so the value moves up by one; otherwise To is the core's and the
        // value moves down.
        if constexpr (ENUM_COUNT < To >> 0) {
            return by_position<To>(from);
        } else {
            return from_position<To>(from);
        }
    } else if constexpr (IS_OPTIONAL<To>) {
        if (!from) {
            return std::nullopt;
        }
        return converted<typename To::value_type>(*from);
    } else if constexpr (IS_VECTOR<To>) {
        To out;
        // The order of the items is kept, and an empty list gives an empty list.
        out.reserve(from.size());
        for (const auto& item : from) {
            out.push_back(converted<typename To::value_type>(item));
        }
        return out;
    } else {
        // What is left must be a nested protocol record. Only to_record is tried, so nested
        // records convert towards the interface and not back.
        return to_record(from);
    }
}

// A record of type To whose fields are those of `from` of the same names, converted.
#define VESK_FFI_CONVERT_FIELD(type, core, app) out.core = converted<decltype(out.core)>(from.core);
// The lambda is called on the spot and reads the name from, so a function that uses this macro
// must give its parameter that name. A field missing from the list keeps the value that To's
// default construction gives it.
#define VESK_FFI_CONVERTED(To, FIELDS) \
    [&from] {                          \
        To out;                        \
        FIELDS(VESK_FFI_CONVERT_FIELD) \
        return out;                    \
    }()

ApprovalOptionRecord to_record(const proto::ApprovalOption& from) {
    return VESK_FFI_CONVERTED(ApprovalOptionRecord, VESK_FFI_APPROVAL_OPTION_FIELDS);
}

ApprovalQuestionRecord to_record(const proto::ApprovalQuestion& from) {
    return VESK_FFI_CONVERTED(ApprovalQuestionRecord, VESK_FFI_APPROVAL_QUESTION_FIELDS);
}

}  // namespace

ApprovalRecord to_record(const proto::ApprovalRequest& from) {
    return VESK_FFI_CONVERTED(ApprovalRecord, VESK_FFI_APPROVAL_FIELDS);
}

ApprovalOutcomeRecord to_record(proto::ApprovalOutcome outcome) {
    return by_position<ApprovalOutcomeRecord>(outcome);
}

SessionRecord to_record(const proto::AgentSession& from) {
    return VESK_FFI_CONVERTED(SessionRecord, VESK_FFI_SESSION_FIELDS);
}

// Written out because the role does not convert by position: the user role gives true and any
// other role gives false.
HistoryItemRecord to_record(const proto::HistoryItem& item) {
    return HistoryItemRecord{item.role == proto::HistoryRole::user, item.text};
}

Metrics to_record(const proto::SystemMetrics& from) {
    return VESK_FFI_CONVERTED(Metrics, VESK_FFI_METRICS_FIELDS);
}

MediaStateRecord to_record(const proto::MediaState& from) {
    return VESK_FFI_CONVERTED(MediaStateRecord, VESK_FFI_MEDIA_STATE_FIELDS);
}

// Uses the same field list as the opposite direction, so a field added there crosses both ways.
// The destination type of each field tells converted which way an enumeration shifts.
proto::MediaState from_record(const MediaStateRecord& from) {
    return VESK_FFI_CONVERTED(proto::MediaState, VESK_FFI_MEDIA_STATE_FIELDS);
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
                // A right button gives true and any other gives false, which from_record turns
                // back into the left one.
                return R{R::Button{e.button == proto::MouseButton::right, e.down}};
            } else if constexpr (std::is_same_v<E, P::Click>) {
                return R{R::Click{e.button == proto::MouseButton::right, e.count}};
            } else if constexpr (std::is_same_v<E, P::Scroll>) {
                return R{R::Scroll{e.dx, e.dy}};
            } else if constexpr (std::is_same_v<E, P::Text>) {
                return R{R::Text{e.text}};
            } else {
                // A new kind of event in the protocol fails here while compiling and is not taken
                // for a key.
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
                // The helper turns the flag back into a button: true is right, false is left.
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

PairedDeviceRecord to_record(const vesk::session::PairedDevice& from) {
    return VESK_FFI_CONVERTED(PairedDeviceRecord, VESK_FFI_PAIRED_DEVICE_FIELDS);
}

vesk::session::PairedDevice from_record(const PairedDeviceRecord& from) {
    return VESK_FFI_CONVERTED(vesk::session::PairedDevice, VESK_FFI_PAIRED_DEVICE_FIELDS);
}

IdentityRecord to_record(const vesk::session::Identity& from) {
    return VESK_FFI_CONVERTED(IdentityRecord, VESK_FFI_IDENTITY_FIELDS);
}

// The result is the interface's enumeration of the same name, one higher than the agent's value.
ClaudeHooksState to_record(vesk::agent::claude::ClaudeHooksState state) {
    return by_position<ClaudeHooksState>(state);
}

#undef VESK_FFI_CONVERTED
#undef VESK_FFI_CONVERT_FIELD

}  // namespace vesk_ffi
