/*
 * Puts a session error into words, adding the stored detail except for a key mismatch.
 */
#include "vesk/session/session_error.hpp"

namespace vesk::session {

std::string SessionError::message() const {
    switch (kind_) {
        case Kind::CertificateGeneration:
            return "certificate generation failed: " + detail_;
        case Kind::InvalidCertificate:
            return "invalid certificate: " + detail_;
        case Kind::Tls:
            return "tls: " + detail_;
        case Kind::KeyMismatch:
            return "identity key does not match its certificate";
    }
    // Reached only when kind_ matches no case above.
    return {};
}

}  // namespace vesk::session
