/*
 * Creates identities, rebuilds them from stored bytes and computes pins, using OpenSSL for keys
 * and certificates. A pin is the SHA-256 of the public key info, which a small DER reader cuts out
 * of the certificate's own bytes. Generating fills in and signs a certificate, encodes it and pins
 * that encoding; rebuilding parses the certificate, pins it, loads the key and then compares the
 * two public halves. OpenSSL's error queue belongs to the thread and outlives a call, so parsing,
 * key loading and generation each clear it first, lest an old error explain a new failure.
 */
#include "vesk/session/identity.hpp"

#include <climits>
#include <cstddef>
#include <ostream>
#include <sstream>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "openssl_util.hpp"
#include "pin.hpp"

namespace vesk::session {
namespace {

constexpr const char* kCommonName = "Vesk device";
constexpr const char* kSubjectAltName = "DNS:agent.vesk.invalid";
// ASN1_TIME_set_string_X509 picks UTCTime or GeneralizedTime as RFC 5280 requires.
constexpr const char* kNotBefore = "19750101000000Z";
// UTCTime covers 1950 to 2049 only, so this date becomes a GeneralizedTime while the 1975 one
// stays a UTCTime.
constexpr const char* kNotAfter = "40960101000000Z";

// One DER element: its tag, where it starts and how long its header and content are.
struct Element {
    std::uint8_t tag;
    // An offset into the whole buffer, not into the parent element, so content() and end() can
    // serve directly as the next position and limit.
    std::size_t start;
    std::size_t header;
    std::size_t length;

    std::size_t content() const { return start + header; }
    std::size_t end() const { return start + header + length; }
};

// Reads the element at `pos`, which must end by `limit`, normally the end of its parent. For the
// bytes 30 82 01 0a at position 0, the low bits of 82 announce two length bytes, giving length
// 0x010a = 266, header 4 and end 270.
std::optional<Element> read_element(std::span<const std::uint8_t> der, std::size_t pos,
                                    std::size_t limit) {
    // The order matters: `limit - pos` is unsigned and would wrap if `pos` were past `limit`. Two
    // bytes, a tag and a length, are the shortest possible element.
    if (limit > der.size() || pos >= limit || limit - pos < 2) {
        return std::nullopt;
    }
    const std::uint8_t tag = der[pos];
    if ((tag & 0x1f) == 0x1f) {
        return std::nullopt;  // multi-byte tags never occur in a certificate's outer structure
    }
    std::size_t i = pos + 1;
    const std::uint8_t first = der[i++];
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7f;
        // Count 0 is BER's indefinite length, which DER forbids.
        if (count == 0 || count > sizeof(std::size_t) || limit - i < count) {
            return std::nullopt;
        }
        // The count was limited to the size of size_t above, so these shifts cannot push out any
        // bits.
        length = 0;
        for (std::size_t k = 0; k < count; ++k) {
            length = (length << 8) | der[i++];
        }
    }
    // Compared with the bytes that remain rather than by adding to `i`, because a huge encoded
    // length could make the sum wrap and pass.
    if (length > limit - i) {
        return std::nullopt;
    }
    return Element{tag, pos, i - pos, length};
}

// The SubjectPublicKeyInfo exactly as the certificate encodes it. Re-encoding a parsed key could
// normalise it and so change the pin of a certificate that is not strictly DER.
std::optional<std::span<const std::uint8_t>> encoded_spki(std::span<const std::uint8_t> der) {
    constexpr std::uint8_t kSequence = 0x30;
    constexpr std::uint8_t kExplicitVersion = 0xa0;
    const auto certificate = read_element(der, 0, der.size());
    if (!certificate || certificate->tag != kSequence) {
        return std::nullopt;
    }
    // From here the certificate's own end is the limit, not the buffer's, so bytes after the
    // certificate have no influence on the pin.
    const auto tbs = read_element(der, certificate->content(), certificate->end());
    if (!tbs || tbs->tag != kSequence) {
        return std::nullopt;
    }
    std::size_t pos = tbs->content();
    // The version is optional in a certificate. When its tag is absent, this first element is
    // already the serial number and must not be skipped as a version.
    auto element = read_element(der, pos, tbs->end());
    if (element && element->tag == kExplicitVersion) {
        pos = element->end();
        element = read_element(der, pos, tbs->end());
    }
    // serialNumber, signature, issuer, validity, subject, then subjectPublicKeyInfo.
    for (int skipped = 0; skipped < 5; ++skipped) {
        // Checked before each step because the previous read may have failed. Starting at the
        // serial number, the five rounds move on to signature, issuer, validity, subject and
        // finally the key info, whose own read is checked after the loop.
        if (!element) {
            return std::nullopt;
        }
        pos = element->end();
        element = read_element(der, pos, tbs->end());
    }
    if (!element || element->tag != kSequence) {
        return std::nullopt;
    }
    // Tag and length bytes are included, since the pin covers the complete element and not just
    // its content.
    return der.subspan(element->start, element->header + element->length);
}

vesk::expected<X509Ptr, SessionError> parse_certificate(std::span<const std::uint8_t> der) {
    // d2i_X509 takes its length as a long, so a larger size would not survive the cast below.
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return vesk::unexpected(SessionError::invalid_certificate("certificate too large"));
    }
    ERR_clear_error();
    const unsigned char* cursor = der.data();
    // The cursor ends up after the certificate but is not compared with the end of the input, so
    // trailing bytes are accepted here, unlike in load_pkcs8.
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) {
        return vesk::unexpected(
            SessionError::invalid_certificate(take_openssl_error("not a DER certificate")));
    }
    return certificate;
}

// Each byte gives two digits, high half first, so 0x0a becomes "0a" and a 32-byte digest always
// gives 64 characters.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

// Wraps OpenSSL's two-pass encoders: the first call, without a buffer, only returns the length,
// and the second writes. The second also advances the pointer it is given, hence a separate cursor
// instead of the vector's own pointer.
template <class T, int (*Encode)(const T*, unsigned char**)>
std::optional<Bytes> encode(const T* object) {
    const int length = Encode(object, nullptr);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    if (Encode(object, &cursor) != length) {
        return std::nullopt;
    }
    return bytes;
}

SessionError generation_error(const char* what) {
    return SessionError::certificate_generation(take_openssl_error(what));
}

// Failures are reported as CertificateGeneration even when a stored key is being loaded;
// KeyMismatch is left for a readable key that does not belong to the certificate.
vesk::expected<PkeyPtr, SessionError> load_pkcs8(std::span<const std::uint8_t> der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return vesk::unexpected(SessionError::certificate_generation("private key too large"));
    }
    ERR_clear_error();
    const unsigned char* cursor = der.data();
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info) {
        return vesk::unexpected(generation_error("not a PKCS#8 DER private key"));
    }
    // from_parts keeps the key bytes exactly as given, so anything behind the key would be stored
    // in the identity along with it.
    if (cursor != der.data() + der.size()) {
        return vesk::unexpected(
            SessionError::certificate_generation("trailing bytes after the PKCS#8 private key"));
    }
    PkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) {
        return vesk::unexpected(generation_error("unsupported private key"));
    }
    return key;
}

// The key's public half as a SubjectPublicKey bit string would carry it; for EC keys the
// uncompressed point, whatever form the stored key used.
std::optional<Bytes> raw_public_key(EVP_PKEY* key) {
    // Must come before X509_PUBKEY_set, which encodes the point in the form set on the key. On
    // P-256 the uncompressed form has 65 bytes and the compressed one 33, so without a fixed form
    // equal keys could yield different bytes. The setting stays on the caller's key.
    if (EVP_PKEY_is_a(key, "EC") &&
        EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1) {
        return std::nullopt;
    }
    X509_PUBKEY* raw = nullptr;
    if (X509_PUBKEY_set(&raw, key) != 1) {
        return std::nullopt;
    }
    PubkeyPtr pub(raw);
    const unsigned char* data = nullptr;
    int length = 0;
    // `data` points into `pub` and is valid only while that lives, so the bytes are copied out on
    // return.
    if (X509_PUBKEY_get0_param(nullptr, &data, &length, nullptr, pub.get()) != 1 || length < 0) {
        return std::nullopt;
    }
    return Bytes(data, data + length);
}

// Checks only the outer structure that leads to the key info. Callers pass bytes that OpenSSL has
// already parsed or has just encoded.
vesk::expected<std::string, SessionError> pin_of_der(std::span<const std::uint8_t> der) {
    const auto spki = encoded_spki(der);
    if (!spki) {
        return vesk::unexpected(
            SessionError::invalid_certificate("malformed subject public key info"));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(spki->data(), spki->size(), digest, &digest_length, EVP_sha256(), nullptr) !=
        1) {
        return vesk::unexpected(
            SessionError::invalid_certificate(take_openssl_error("sha-256 unavailable")));
    }
    return to_hex(std::span<const std::uint8_t>(digest, digest_length));
}

}  // namespace

// The parse only decides whether the input is a certificate at all; its result is dropped and the
// pin is taken from the original bytes.
vesk::expected<std::string, SessionError> spki_sha256(std::span<const std::uint8_t> der) {
    auto certificate = parse_certificate(der);
    if (!certificate) {
        return vesk::unexpected(certificate.error());
    }
    return pin_of_der(der);
}

// For callers that hold an OpenSSL object instead of bytes. A null certificate takes the same
// error path as a failed encoding.
vesk::expected<std::string, SessionError> pin_of_parsed(const X509* certificate) {
    unsigned char* der = nullptr;
    const int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
    if (length <= 0) {
        return vesk::unexpected(
            SessionError::invalid_certificate(take_openssl_error("cannot encode")));
    }
    // i2d_X509 allocated the buffer because `der` was null. It has to live until the hash is done;
    // the returned string does not refer to it.
    OpensslBytes owned(der);
    return pin_of_der(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
}

std::optional<std::string> peer_spki(std::span<const Bytes> chain) {
    if (chain.empty()) {
        return std::nullopt;
    }
    // Only the first certificate is examined, and the reason for a failure is dropped: an unusable
    // certificate looks the same to the caller as an empty chain.
    auto pin = spki_sha256(chain.front());
    if (!pin) {
        return std::nullopt;
    }
    return std::move(*pin);
}

vesk::expected<Identity, SessionError> Identity::generate() {
    ERR_clear_error();
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        return vesk::unexpected(generation_error("key generation failed"));
    }

    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        return vesk::unexpected(generation_error("cannot create a certificate"));
    }

    // A random positive serial, as certificate generators do by default; nothing reads it.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return vesk::unexpected(generation_error("random source failed"));
    }
    // DER integers are signed, so clearing the top bit keeps the serial positive. Setting the next
    // one keeps it nonzero and exactly 16 bytes long: a first byte of 0xff becomes 0x7f and 0x00
    // becomes 0x40.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
    BignumPtr serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
    // Writes into the certificate's own serial number, so the returned pointer is only tested and
    // never freed.
    if (!serial_number || BN_to_ASN1_INTEGER(serial_number.get(),
                                             X509_get_serialNumber(certificate.get())) == nullptr) {
        return vesk::unexpected(generation_error("cannot set the serial number"));
    }

    // The name belongs to the certificate and must not be freed. Using it as issuer as well is
    // what makes the certificate self-issued.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(kCommonName), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(certificate.get(), subject) != 1) {
        return vesk::unexpected(generation_error("cannot set the subject"));
    }

    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), kNotBefore) != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), kNotAfter) != 1) {
        return vesk::unexpected(generation_error("cannot set the validity"));
    }

    if (X509_set_pubkey(certificate.get(), key.get()) != 1) {
        return vesk::unexpected(generation_error("cannot set the public key"));
    }

    X509V3_CTX context;
    // The certificate is passed as both issuer and subject, matching its self-signed form.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpensslDeleter<X509_EXTENSION_free>> alt_name(
        X509V3_EXT_nconf_nid(nullptr, &context, NID_subject_alt_name, kSubjectAltName));
    // X509_add_ext stores a copy, so `alt_name` still owns its extension and frees it on return.
    if (!alt_name || X509_add_ext(certificate.get(), alt_name.get(), -1) != 1) {
        return vesk::unexpected(generation_error("cannot add the subject alternative name"));
    }

    // The signature covers every field set above, so nothing in the certificate may change after
    // this. Success returns the signature's size, not 1, hence the comparison with zero.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        return vesk::unexpected(generation_error("cannot sign the certificate"));
    }

    auto cert_der = encode<X509, i2d_X509>(certificate.get());
    if (!cert_der) {
        return vesk::unexpected(generation_error("cannot encode the certificate"));
    }
    // Pinning the encoded bytes means from_parts will derive the same pin when it is later given
    // this certificate.
    auto spki = spki_sha256(*cert_der);
    if (!spki) {
        return vesk::unexpected(spki.error());
    }

    Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
    std::optional<Bytes> key_pkcs8;
    // A failed conversion leaves `key_pkcs8` empty, so it shares the error exit with a failed
    // encoding.
    if (info) {
        key_pkcs8 = encode<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(info.get());
    }
    if (!key_pkcs8) {
        return vesk::unexpected(generation_error("cannot encode the private key"));
    }
    return Identity{std::move(*cert_der), std::move(*key_pkcs8), std::move(*spki)};
}

vesk::expected<Identity, SessionError> Identity::from_parts(Bytes cert_der, Bytes key_pkcs8) {
    // The certificate is judged before the key is looked at.
    auto certificate = parse_certificate(cert_der);
    if (!certificate) {
        return vesk::unexpected(certificate.error());
    }
    // The certificate was parsed just above, so the pin is computed directly instead of through
    // spki_sha256, which would parse it again.
    auto spki = pin_of_der(cert_der);
    if (!spki) {
        return vesk::unexpected(spki.error());
    }
    auto key = load_pkcs8(key_pkcs8);
    if (!key) {
        return vesk::unexpected(key.error());
    }
    // Points into `certificate`, which therefore has to stay alive until the comparison below is
    // done.
    const ASN1_BIT_STRING* subject_key = X509_get0_pubkey_bitstr(certificate->get());
    const auto key_public = raw_public_key(key->get());
    if (subject_key == nullptr || !key_public) {
        // KeyMismatch carries no detail, so whatever OpenSSL queued is discarded here rather than
        // left for a later failure to pick up.
        ERR_clear_error();
        return vesk::unexpected(SessionError::key_mismatch());
    }
    const auto length = static_cast<std::size_t>(ASN1_STRING_length(subject_key));
    // The lengths must agree first, because CRYPTO_memcmp reads `length` bytes from both sides.
    if (length != key_public->size() ||
        CRYPTO_memcmp(ASN1_STRING_get0_data(subject_key), key_public->data(), length) != 0) {
        return vesk::unexpected(SessionError::key_mismatch());
    }
    // The stored bytes go in unchanged and only the pin is derived, so an identity rebuilt from
    // the parts of a generated one compares equal to it.
    return Identity{std::move(cert_der), std::move(key_pkcs8), std::move(*spki)};
}

std::ostream& operator<<(std::ostream& out, const Identity& identity) {
    return out << "Identity { spki: \"" << identity.spki << "\", .. }";
}

std::string to_string(const Identity& identity) {
    std::ostringstream out;
    // Goes through the stream operator, so the private key stays out of this text too.
    out << identity;
    return out.str();
}

}  // namespace vesk::session
