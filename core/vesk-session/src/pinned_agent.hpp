#pragma once

#include <string>
#include <string_view>

#include <openssl/x509.h>
#include <vesk/expected.hpp>

namespace vesk::session {

// The phone's check of the agent's certificate: only the pin of its key counts.
class PinnedAgent {
  public:
    // ASCII letters of `agent_spki` are lower-cased, so a pin typed in upper case still matches.
    explicit PinnedAgent(std::string_view agent_spki);

    const std::string& pin() const { return pin_; }

    // Success, or the refusal's text. Chain, name, dates and revocation are not looked at.
    vesk::expected<void, std::string> verify_server_cert(const X509* end_entity) const;

  private:
    std::string pin_;
};

}  // namespace vesk::session
