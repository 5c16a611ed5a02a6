/*
 * Supplies tests with identities and a clock they control. Identities come either from
 * Identity::generate or from a self-signed certificate built by hand with chosen dates and name,
 * and must turns a failed result into an exception.
 */
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <vesk/session/identity.hpp>
#include <vesk/session/trust.hpp>

namespace vesk::session::testing {

// E needs a message() method, whose text becomes that of the exception.
template <class T, class E>
T must(vesk::expected<T, E> result) {
    if (!result) {
        throw std::runtime_error(result.error().message());
    }
    return std::move(*result);
}

inline Identity generated() {
    return must(Identity::generate());
}

// A monotonic clock that only moves when told to, so deadlines are tested at their exact edge.
class ManualClock {
  public:
    // The returned function shares the counter, so it follows later advance calls and may outlive
    // the clock. With a pairing window of 60 ticks opened at 0, advancing by 60 leaves it open and
    // one more tick expires it.
    AgentTrust::Now now() const {
        return [ticks = ticks_] {
            return AgentTrust::Clock::time_point(AgentTrust::Clock::duration(*ticks));
        };
    }
    void advance(AgentTrust::Clock::duration by) { *ticks_ += by.count(); }

  private:
    std::shared_ptr<std::atomic<AgentTrust::Clock::rep>> ticks_ =
        std::make_shared<std::atomic<AgentTrust::Clock::rep>>(0);
};

// An ECDSA identity made here rather than by Identity::generate, with the given validity
// (ASN.1 time text such as "20000101000000Z") and common name; for showing what is not checked.
inline Identity dated_identity(const char* not_before, const char* not_after,
                               const char* common_name) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) {
        throw std::runtime_error("openssl");
    }
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key.
    X509_set_issuer_name(cert.get(), name);
    ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), not_before);
    ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), not_after);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the fields set above.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("sign");
    }
    unsigned char* der = nullptr;
    const int cert_length = i2d_X509(cert.get(), &der);
    Bytes cert_der(der, der + cert_length);
    OPENSSL_free(der);
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key.get()), PKCS8_PRIV_KEY_INFO_free);
    // Null makes i2d allocate a new buffer; the old value would have it write into freed memory.
    der = nullptr;
    const int key_length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    Bytes key_der(der, der + key_length);
    OPENSSL_free(der);
    return must(Identity::from_parts(std::move(cert_der), std::move(key_der)));
}

}  // namespace vesk::session::testing
