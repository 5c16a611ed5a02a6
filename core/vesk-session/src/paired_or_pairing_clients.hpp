#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/x509.h>
#include <vesk/expected.hpp>
#include <vesk/session/trust.hpp>

namespace vesk::session {

// The agent's check of a phone's certificate against the live trust store: a paired pin, or any
// phone while a pairing window is open for its address (such a phone still has to present the
// token).
class PairedOrPairingClients {
  public:
    explicit PairedOrPairingClients(std::shared_ptr<AgentTrust> trust) : trust_(std::move(trust)) {}

    // Success, or the refusal's text. Chain and dates are not looked at.
    vesk::expected<void, std::string> verify_client_cert(const X509* end_entity,
                                                         std::string_view peer_address) const;

  private:
    std::shared_ptr<AgentTrust> trust_;
};

}  // namespace vesk::session
