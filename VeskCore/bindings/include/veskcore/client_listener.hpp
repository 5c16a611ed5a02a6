#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/records.hpp>

namespace veskcore {

// Everything a phone-side connection reports, one call at a time and in arrival order, on a
// thread of the core: `connected` (or a `disconnected` when the handshake fails) first, then
// the computer's messages, then exactly one `disconnected`.
class ClientListener {
  public:
    virtual ~ClientListener() = default;

    virtual void connected(std::string agentName, bool newlyPaired) = 0;
    virtual void metrics(Metrics metrics) = 0;
    virtual void sessions(std::vector<SessionRecord> sessions) = 0;
    virtual void approvalRequested(ApprovalRecord request) = 0;
    virtual void approvalResolved(std::string id, ApprovalOutcomeRecord outcome) = 0;
    virtual void media(MediaStateRecord state) = 0;
    virtual void mediaArtwork(std::string id, Bytes jpeg) = 0;
    virtual void widget(std::string key, std::string json) = 0;
    virtual void layoutSet(std::string layoutJson) = 0;
    virtual void mirror(bool active, std::uint32_t page) = 0;
    // Oldest first.
    virtual void history(std::string sessionId, std::vector<HistoryItemRecord> items) = 0;
    virtual void promptResult(std::string sessionId, bool ok,
                              std::optional<std::string> reason) = 0;
    virtual void disconnected(std::string reason, bool notPaired) = 0;
};

}  // namespace veskcore
