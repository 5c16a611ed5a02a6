#pragma once

#include <string>

namespace vesk::session {

// The failure of identities and TLS configurations. The detail is the failing component's own
// description; message() is the display text that callers outside the core show.
class SessionError {
  public:
    enum class Kind { CertificateGeneration, InvalidCertificate, Tls, KeyMismatch };

    static SessionError certificate_generation(std::string detail) {
        return SessionError(Kind::CertificateGeneration, std::move(detail));
    }
    static SessionError invalid_certificate(std::string detail) {
        return SessionError(Kind::InvalidCertificate, std::move(detail));
    }
    static SessionError tls(std::string detail) {
        return SessionError(Kind::Tls, std::move(detail));
    }
    static SessionError key_mismatch() { return SessionError(Kind::KeyMismatch, {}); }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string message() const;

    friend bool operator==(const SessionError&, const SessionError&) = default;

  private:
    SessionError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace vesk::session
