#pragma once

#include <string>

#include <openssl/x509.h>
#include <vesk/expected.hpp>
#include <vesk/session/session_error.hpp>

namespace vesk::session {

// The pin of a certificate that OpenSSL has already parsed (a peer's, during or after a
// handshake), taken from its encoding without parsing it again: with OpenSSL 3 a parse costs
// about as much as the handshake's signature checks together.
vesk::expected<std::string, SessionError> pin_of_parsed(const X509* certificate);

}  // namespace vesk::session
