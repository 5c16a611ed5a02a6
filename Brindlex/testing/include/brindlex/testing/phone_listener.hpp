#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/client_listener.hpp>

namespace brindlex::testing {

// A phone's end of its connection to the app, for the tests that pair one through the bindings
// (which they link): it ignores every report, and a test overrides those it looks at. Called on
// the core's threads.
class PhoneListener : public veskcore::ClientListener {
  public:
    void connected(std::string, bool) override {}
    void metrics(veskcore::Metrics) override {}
    void sessions(std::vector<veskcore::SessionRecord>) override {}
    void approvalRequested(veskcore::ApprovalRecord) override {}
    void approvalResolved(std::string, veskcore::ApprovalOutcomeRecord) override {}
    void media(veskcore::MediaStateRecord) override {}
    void mediaArtwork(std::string, veskcore::Bytes) override {}
    void widget(std::string, std::string) override {}
    void layoutSet(std::string) override {}
    void mirror(bool, std::uint32_t) override {}
    void history(std::string, std::vector<veskcore::HistoryItemRecord>) override {}
    void promptResult(std::string, bool, std::optional<std::string>) override {}
    void disconnected(std::string, bool) override {}
};

}  // namespace brindlex::testing
