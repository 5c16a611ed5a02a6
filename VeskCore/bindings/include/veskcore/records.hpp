#pragma once

// The records and enumerations that cross the core's interface, as the app names them. Each
// record has one public field per wire field, in wire order, so that aggregate initialisation
// takes every field in that order. Where the core's own type already reads exactly so (its
// one-word fields, and the variants with fields, which are types either way), the app uses it.
// Equality is member-wise: a NaN field makes two records unequal, +0 and -0 are equal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vesk_ffi/records.hpp>

namespace veskcore {

// A block of raw bytes: a certificate, a key, a JPEG picture, a stored keychain item.
using Bytes = std::vector<std::uint8_t>;

// One answer choice of a question: `label`, `description`.
using ApprovalOptionRecord = vesk_ffi::ApprovalOptionRecord;
// One entry of a session's history: `user` (false: the assistant's reply), `text`.
using HistoryItemRecord = vesk_ffi::HistoryItemRecord;
// A paired phone, identified by its pin: `spki`, `name`.
using PairedDeviceRecord = vesk_ffi::PairedDeviceRecord;
// A parsed pairing code: `instance`, `spki`, `hosts`, `port`, `token`.
using PairingQr = vesk_ffi::PairingQr;
// playPause, next, previous, volumeUp, volumeDown, setVolume {value}, toggleMute.
using MediaCommandRecord = vesk_ffi::MediaCommandRecord;
// move {dx, dy}, button {right, down}, click {right, count}, scroll {dx, dy}, text {text},
// key {key, modifiers}; `right` false is the left button.
using InputEventRecord = vesk_ffi::InputEventRecord;

// Enumerations without fields number their cases as the wire does, from 1.
enum class ApprovalOutcomeRecord : std::int32_t { allowed = 1, denied, answeredElsewhere, expired };
enum class ClaudeHooksState : std::int32_t { notInstalled = 1, installed, outdated };
enum class PlaybackRecord : std::int32_t { playing = 1, paused, stopped };
enum class SessionStateRecord : std::int32_t { working = 1, waitingApproval, idle };

struct ApprovalQuestionRecord {
    std::string question;
    std::string header;
    std::vector<ApprovalOptionRecord> options;
    bool multiSelect;

    friend bool operator==(const ApprovalQuestionRecord&, const ApprovalQuestionRecord&) = default;
};

// A permission request waiting for the phone.
struct ApprovalRecord {
    std::string id;
    std::string sessionId;
    std::string toolName;
    std::string title;
    std::string detail;
    std::uint64_t expiresAtMs;
    std::vector<ApprovalQuestionRecord> questions;

    friend bool operator==(const ApprovalRecord&, const ApprovalRecord&) = default;
};

// A device identity: a self-signed certificate, its private key and the key's pin.
struct IdentityRecord {
    Bytes certDer;
    Bytes keyPkcs8;
    std::string spki;

    friend bool operator==(const IdentityRecord&, const IdentityRecord&) = default;
};

// The media now playing; durations in seconds, times in milliseconds since the Unix epoch.
struct MediaStateRecord {
    std::optional<PlaybackRecord> playback;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> sourceApp;
    std::optional<double> durationS;
    std::optional<double> elapsedS;
    std::optional<std::uint64_t> elapsedAtMs;
    std::optional<std::string> artworkId;
    std::optional<float> volume;
    bool muted;

    friend bool operator==(const MediaStateRecord&, const MediaStateRecord&) = default;
};

// One system-metrics sample.
struct Metrics {
    float cpuPercent;
    std::vector<float> perCorePercent;
    std::uint64_t memoryUsedBytes;
    std::uint64_t memoryTotalBytes;

    friend bool operator==(const Metrics&, const Metrics&) = default;
};

// A picture of a phone page with the geometry of its tile grid, in points.
struct MirrorFrameRecord {
    Bytes jpeg;
    double width;
    double height;
    double gridX;
    double gridY;
    double gridWidth;
    double gridHeight;
    double gridGap;
    std::uint32_t page;

    friend bool operator==(const MirrorFrameRecord&, const MirrorFrameRecord&) = default;
};

// One Claude Code session; times in milliseconds since the Unix epoch.
struct SessionRecord {
    std::string id;
    std::string tool;
    std::string title;
    std::string project;
    SessionStateRecord state;
    std::uint64_t startedAtMs;
    std::uint64_t stateSinceMs;
    std::optional<std::string> lastPrompt;
    std::optional<std::string> lastReply;
    std::optional<std::string> activity;
    std::optional<std::string> permissionMode;
    std::uint32_t approvalsGranted;

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

}  // namespace veskcore

// Hashing agrees with equality: fields in order, an optional as 0 or 1 and its value, a sequence
// as its count and elements, a zero as +0, a case as its position from 0 and then its fields.
#define VESKCORE_HASHABLE(Type)                                   \
    template <>                                                   \
    struct std::hash<Type> {                                      \
        std::size_t operator()(const Type& value) const noexcept; \
    };
VESKCORE_HASHABLE(veskcore::ApprovalOptionRecord)
VESKCORE_HASHABLE(veskcore::ApprovalQuestionRecord)
VESKCORE_HASHABLE(veskcore::ApprovalRecord)
VESKCORE_HASHABLE(veskcore::HistoryItemRecord)
VESKCORE_HASHABLE(veskcore::IdentityRecord)
VESKCORE_HASHABLE(veskcore::MediaStateRecord)
VESKCORE_HASHABLE(veskcore::Metrics)
VESKCORE_HASHABLE(veskcore::MirrorFrameRecord)
VESKCORE_HASHABLE(veskcore::PairedDeviceRecord)
VESKCORE_HASHABLE(veskcore::PairingQr)
VESKCORE_HASHABLE(veskcore::SessionRecord)
VESKCORE_HASHABLE(veskcore::MediaCommandRecord)
VESKCORE_HASHABLE(veskcore::InputEventRecord)
#undef VESKCORE_HASHABLE
