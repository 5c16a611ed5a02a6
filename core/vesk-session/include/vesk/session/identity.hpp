#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vesk/expected.hpp>
#include <vesk/session/session_error.hpp>

namespace vesk::session {

using Bytes = std::vector<std::uint8_t>;

// A party's long-term identity: a self-signed certificate, its private key and the pin of its
// public key. Nothing trusts the certificate itself; peers recognise each other by `spki` alone.
struct Identity {
    Bytes cert_der;
    Bytes key_pkcs8;
    std::string spki;

    // A fresh ECDSA P-256 key and certificate; every call gives a new pin.
    static vesk::expected<Identity, SessionError> generate();

    // Rebuilds an identity from stored parts. The pin is always recomputed from the certificate,
    // and the key must be the certificate's.
    static vesk::expected<Identity, SessionError> from_parts(Bytes cert_der, Bytes key_pkcs8);

    friend bool operator==(const Identity&, const Identity&) = default;
};

// Shows the pin only, so that logs and test failures never carry the key.
std::ostream& operator<<(std::ostream& out, const Identity& identity);
std::string to_string(const Identity& identity);

// SHA-256 of the certificate's SubjectPublicKeyInfo exactly as encoded, as 64 lower-case hex
// characters. Bytes after the end of the certificate are ignored.
vesk::expected<std::string, SessionError> spki_sha256(std::span<const std::uint8_t> der);

// The pin of the peer's own certificate, the first of the chain; none for an empty chain or a
// first certificate that does not parse.
std::optional<std::string> peer_spki(std::span<const Bytes> chain);

}  // namespace vesk::session
