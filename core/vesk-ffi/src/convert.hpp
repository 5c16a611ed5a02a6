#pragma once

// The interface records to and from the core's protocol types: fields one to one under the names
// that the records' description (vesk_ffi/record_fields.hpp) gives the core's side, which the
// protocol types share; variants by position, except the mouse button, which crosses as the flag
// `right`, and the history role, which crosses as the flag `user`.

#include <vesk/agent/claude/install.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/session/trust.hpp>
#include <vesk_ffi/records.hpp>

namespace vesk_ffi {

ApprovalRecord to_record(const vesk::proto::ApprovalRequest& request);
ApprovalOutcomeRecord to_record(vesk::proto::ApprovalOutcome outcome);
SessionRecord to_record(const vesk::proto::AgentSession& session);
HistoryItemRecord to_record(const vesk::proto::HistoryItem& item);
Metrics to_record(const vesk::proto::SystemMetrics& metrics);
MediaStateRecord to_record(const vesk::proto::MediaState& state);
MediaCommandRecord to_record(const vesk::proto::MediaCommand& command);
InputEventRecord to_record(const vesk::proto::InputEvent& event);
PairedDeviceRecord to_record(const vesk::session::PairedDevice& device);
IdentityRecord to_record(const vesk::session::Identity& identity);
ClaudeHooksState to_record(vesk::agent::claude::ClaudeHooksState state);

vesk::proto::MediaState from_record(const MediaStateRecord& state);
vesk::proto::MediaCommand from_record(const MediaCommandRecord& command);
vesk::proto::InputEvent from_record(const InputEventRecord& event);
vesk::session::PairedDevice from_record(const PairedDeviceRecord& device);

}  // namespace vesk_ffi
