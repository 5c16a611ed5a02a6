#pragma once

// The one description of the records and enumerations that cross the interface inside buffers,
// beside interface.hpp's description of the signatures that carry them. The core's records
// (records.hpp), the app's (veskcore/records.hpp), both sides' byte encoding and the core's
// conversions from its protocol types are all expanded from these lists, so that a field cannot be
// added, moved or retyped on one side only.
//
// A record lists its fields in wire order as F(type, core name, app name). Types are written
// unqualified where each side has its own (Bytes, the enumerations, the nested records), so that
// each side's expansion names its own. An enumeration without fields lists its cases as
// C(wire tag, core name, app name), tags counted from 1. An enumeration whose cases carry fields
// lists them in wire order as A(enumeration, case, fields); both sides use the core's type.

// --- Enumerations without fields ---

#define VESK_FFI_APPROVAL_OUTCOME_CASES(C)     \
    C(1, Allowed, allowed)                     \
    C(2, Denied, denied)                       \
    C(3, AnsweredElsewhere, answeredElsewhere) \
    C(4, Expired, expired)

#define VESK_FFI_CLAUDE_HOOKS_STATE_CASES(C) \
    C(1, NotInstalled, notInstalled)         \
    C(2, Installed, installed)               \
    C(3, Outdated, outdated)

#define VESK_FFI_PLAYBACK_CASES(C) \
    C(1, Playing, playing)         \
    C(2, Paused, paused)           \
    C(3, Stopped, stopped)

#define VESK_FFI_SESSION_STATE_CASES(C)    \
    C(1, Working, working)                 \
    C(2, WaitingApproval, waitingApproval) \
    C(3, Idle, idle)

// X(enumeration, cases)
#define VESK_FFI_ENUMS(X)                                     \
    X(ApprovalOutcomeRecord, VESK_FFI_APPROVAL_OUTCOME_CASES) \
    X(ClaudeHooksState, VESK_FFI_CLAUDE_HOOKS_STATE_CASES)    \
    X(PlaybackRecord, VESK_FFI_PLAYBACK_CASES)                \
    X(SessionStateRecord, VESK_FFI_SESSION_STATE_CASES)

// --- Records whose fields have one-word names, which the app takes as the core declares them ---

// One answer choice of a question.
#define VESK_FFI_APPROVAL_OPTION_FIELDS(F) \
    F(std::string, label, label)           \
    F(std::string, description, description)

// One entry of a session's history; `user` false is the assistant's reply.
#define VESK_FFI_HISTORY_ITEM_FIELDS(F) \
    F(bool, user, user)                 \
    F(std::string, text, text)

// A paired phone, identified by its pin.
#define VESK_FFI_PAIRED_DEVICE_FIELDS(F) \
    F(std::string, spki, spki)           \
    F(std::string, name, name)

// A parsed pairing code.
#define VESK_FFI_PAIRING_QR_FIELDS(F)         \
    F(std::string, instance, instance)        \
    F(std::string, spki, spki)                \
    F(std::vector<std::string>, hosts, hosts) \
    F(std::uint16_t, port, port)              \
    F(std::string, token, token)

// X(record, fields)
#define VESK_FFI_SHARED_RECORDS(X)                           \
    X(ApprovalOptionRecord, VESK_FFI_APPROVAL_OPTION_FIELDS) \
    X(HistoryItemRecord, VESK_FFI_HISTORY_ITEM_FIELDS)       \
    X(PairedDeviceRecord, VESK_FFI_PAIRED_DEVICE_FIELDS)     \
    X(PairingQr, VESK_FFI_PAIRING_QR_FIELDS)

// --- Records that the app declares under its own field names ---

// One question of a permission request, with its answer choices.
#define VESK_FFI_APPROVAL_QUESTION_FIELDS(F)               \
    F(std::string, question, question)                     \
    F(std::string, header, header)                         \
    F(std::vector<ApprovalOptionRecord>, options, options) \
    F(bool, multi_select, multiSelect)

// A permission request waiting for the phone; `expires_at_ms` in milliseconds since the Unix epoch.
#define VESK_FFI_APPROVAL_FIELDS(F)              \
    F(std::string, id, id)                       \
    F(std::string, session_id, sessionId)        \
    F(std::string, tool_name, toolName)          \
    F(std::string, title, title)                 \
    F(std::string, detail, detail)               \
    F(std::uint64_t, expires_at_ms, expiresAtMs) \
    F(std::vector<ApprovalQuestionRecord>, questions, questions)

// A device identity: a self-signed certificate, its private key and the key's pin.
#define VESK_FFI_IDENTITY_FIELDS(F) \
    F(Bytes, cert_der, certDer)     \
    F(Bytes, key_pkcs8, keyPkcs8)   \
    F(std::string, spki, spki)

// The media now playing; durations in seconds, times in milliseconds since the Unix epoch.
#define VESK_FFI_MEDIA_STATE_FIELDS(F)                          \
    F(std::optional<PlaybackRecord>, playback, playback)        \
    F(std::optional<std::string>, title, title)                 \
    F(std::optional<std::string>, artist, artist)               \
    F(std::optional<std::string>, album, album)                 \
    F(std::optional<std::string>, source_app, sourceApp)        \
    F(std::optional<double>, duration_s, durationS)             \
    F(std::optional<double>, elapsed_s, elapsedS)               \
    F(std::optional<std::uint64_t>, elapsed_at_ms, elapsedAtMs) \
    F(std::optional<std::string>, artwork_id, artworkId)        \
    F(std::optional<float>, volume, volume)                     \
    F(bool, muted, muted)

// One system-metrics sample.
#define VESK_FFI_METRICS_FIELDS(F)                          \
    F(float, cpu_percent, cpuPercent)                       \
    F(std::vector<float>, per_core_percent, perCorePercent) \
    F(std::uint64_t, memory_used_bytes, memoryUsedBytes)    \
    F(std::uint64_t, memory_total_bytes, memoryTotalBytes)

// A picture of a phone page with the geometry of its tile grid, in points.
#define VESK_FFI_MIRROR_FRAME_FIELDS(F) \
    F(Bytes, jpeg, jpeg)                \
    F(double, width, width)             \
    F(double, height, height)           \
    F(double, grid_x, gridX)            \
    F(double, grid_y, gridY)            \
    F(double, grid_width, gridWidth)    \
    F(double, grid_height, gridHeight)  \
    F(double, grid_gap, gridGap)        \
    F(std::uint32_t, page, page)

// One Claude Code session; times in milliseconds since the Unix epoch.
#define VESK_FFI_SESSION_FIELDS(F)                                 \
    F(std::string, id, id)                                         \
    F(std::string, tool, tool)                                     \
    F(std::string, title, title)                                   \
    F(std::string, project, project)                               \
    F(SessionStateRecord, state, state)                            \
    F(std::uint64_t, started_at_ms, startedAtMs)                   \
    F(std::uint64_t, state_since_ms, stateSinceMs)                 \
    F(std::optional<std::string>, last_prompt, lastPrompt)         \
    F(std::optional<std::string>, last_reply, lastReply)           \
    F(std::optional<std::string>, activity, activity)              \
    F(std::optional<std::string>, permission_mode, permissionMode) \
    F(std::uint32_t, approvals_granted, approvalsGranted)

// X(record, fields), each after the records it holds.
#define VESK_FFI_RENAMED_RECORDS(X)                              \
    X(ApprovalQuestionRecord, VESK_FFI_APPROVAL_QUESTION_FIELDS) \
    X(ApprovalRecord, VESK_FFI_APPROVAL_FIELDS)                  \
    X(IdentityRecord, VESK_FFI_IDENTITY_FIELDS)                  \
    X(MediaStateRecord, VESK_FFI_MEDIA_STATE_FIELDS)             \
    X(Metrics, VESK_FFI_METRICS_FIELDS)                          \
    X(MirrorFrameRecord, VESK_FFI_MIRROR_FRAME_FIELDS)           \
    X(SessionRecord, VESK_FFI_SESSION_FIELDS)

// --- Enumerations whose cases carry fields ---

#define VESK_FFI_NO_FIELDS(F)

#define VESK_FFI_SET_VOLUME_FIELDS(F) F(float, value, value)

// A media control from the phone.
#define VESK_FFI_MEDIA_COMMAND_CASES(A, Family)      \
    A(Family, PlayPause, VESK_FFI_NO_FIELDS)         \
    A(Family, Next, VESK_FFI_NO_FIELDS)              \
    A(Family, Previous, VESK_FFI_NO_FIELDS)          \
    A(Family, VolumeUp, VESK_FFI_NO_FIELDS)          \
    A(Family, VolumeDown, VESK_FFI_NO_FIELDS)        \
    A(Family, SetVolume, VESK_FFI_SET_VOLUME_FIELDS) \
    A(Family, ToggleMute, VESK_FFI_NO_FIELDS)

// A pointer movement or a scroll.
#define VESK_FFI_DELTA_FIELDS(F) \
    F(double, dx, dx)            \
    F(double, dy, dy)
// `right` false is the left button.
#define VESK_FFI_BUTTON_FIELDS(F) \
    F(bool, right, right)         \
    F(bool, down, down)
#define VESK_FFI_CLICK_FIELDS(F) \
    F(bool, right, right)        \
    F(std::uint8_t, count, count)
#define VESK_FFI_TEXT_FIELDS(F) F(std::string, text, text)
#define VESK_FFI_KEY_FIELDS(F) \
    F(std::string, key, key)   \
    F(std::vector<std::string>, modifiers, modifiers)

// A remote pointer or keyboard event from the phone.
#define VESK_FFI_INPUT_EVENT_CASES(A, Family) \
    A(Family, Move, VESK_FFI_DELTA_FIELDS)    \
    A(Family, Button, VESK_FFI_BUTTON_FIELDS) \
    A(Family, Click, VESK_FFI_CLICK_FIELDS)   \
    A(Family, Scroll, VESK_FFI_DELTA_FIELDS)  \
    A(Family, Text, VESK_FFI_TEXT_FIELDS)     \
    A(Family, Key, VESK_FFI_KEY_FIELDS)

// X(enumeration, cases)
#define VESK_FFI_VARIANT_ENUMS(X)                       \
    X(MediaCommandRecord, VESK_FFI_MEDIA_COMMAND_CASES) \
    X(InputEventRecord, VESK_FFI_INPUT_EVENT_CASES)

// --- Expanders that both sides use ---

// A tuple of one member pointer per field (of the record type `R`), in wire order.
#define VESK_FFI_CORE_POINTER(type, core, app) std::make_tuple(&R::core),
#define VESK_FFI_APP_POINTER(type, core, app) std::make_tuple(&R::app),
#define VESK_FFI_POINTERS(FIELDS, POINTER) std::tuple_cat(FIELDS(POINTER) std::tuple<>())

// How many cases an enumeration has.
#define VESK_FFI_COUNT_CASE(tag, core, app) +1
#define VESK_FFI_CASE_COUNT(CASES) (0 CASES(VESK_FFI_COUNT_CASE))
