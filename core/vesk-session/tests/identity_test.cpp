/*
 * Checks how device identities are made, rebuilt from stored parts and pinned, mostly by comparing
 * the library's answers with values worked out directly through OpenSSL. The pin is the SHA-256 of
 * a certificate's public key info, written as lower-case hex. The helpers turn DER into OpenSSL
 * objects and keys back into DER. The tests use them to inspect a generated identity, or to build
 * altered and swapped parts for Identity::from_parts, spki_sha256 and peer_spki. No state is
 * shared between tests, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/x509v3.h>
#include <sstream>
#include <vesk/session/identity.hpp>

#include "certificates.hpp"

namespace vesk::session {
namespace {

using testing::generated;

// Lets unique_ptr release a certificate through OpenSSL, which allocated it; plain delete would be
// wrong for it.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given past what it has read, so it gets a local copy. The
// result is null when the bytes do not parse, and bytes after the certificate are not reported.
X509Ptr parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Each byte becomes exactly two digits, so 0x0a gives "0a" and a 32-byte digest gives 64
// characters. Without the zero padding the text could be shorter than a pin. The third place in
// the buffer is for the terminating null.
std::string hex(const unsigned char* data, std::size_t size) {
    std::string out;
    char buffer[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
        out += buffer;
    }
    return out;
}

// The pin computed the other way round: OpenSSL re-encodes the parsed key, then SHA-256.
std::string pin_by_openssl(const Bytes& cert_der) {
    auto cert = parse(cert_der);
    // Starting from null makes i2d_X509_PUBKEY allocate the buffer itself, which is why it is
    // released with OPENSSL_free below. The certificate must parse: this helper is for input
    // already known to be good.
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
    unsigned char digest[32];
    SHA256(spki, static_cast<std::size_t>(length), digest);
    OPENSSL_free(spki);
    return hex(digest, sizeof digest);
}

// Writes the key as unencrypted PKCS#8 DER, the form in which an identity stores it. The caller
// keeps ownership of `key`.
Bytes encode_key(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key), PKCS8_PRIV_KEY_INFO_free);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// The caller owns the returned key and must free it; it is null when the bytes hold no readable
// key. OpenSSL works out the encoding by itself.
EVP_PKEY* load_key(const Bytes& pkcs8) {
    const unsigned char* p = pkcs8.data();
    return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
}

bool time_is(const ASN1_TIME* actual, const char* expected) {
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
    ASN1_TIME_set_string_X509(t.get(), expected);
    return ASN1_TIME_compare(actual, t.get()) == 0;
}

TEST(Identity, GeneratedCertificateIsTheFixedSelfSignedP256One) {
    const Identity identity = generated();
    const auto cert = parse(identity.cert_der);
    ASSERT_TRUE(cert);

    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

    const X509_NAME* subject = X509_get_subject_name(cert.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(entry);
    // The string type is part of the fixed form: the same letters would also fit other ASN.1
    // string types, with different certificate bytes.
    EXPECT_EQ(ASN1_STRING_type(cn), V_ASN1_UTF8STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                          ASN1_STRING_length(cn)),
              "Vesk device");
    // X509_NAME_cmp gives 0 for equal names, so this says that issuer and subject are the same.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), subject), 0);

    EXPECT_TRUE(time_is(X509_get0_notBefore(cert.get()), "19750101000000Z"));
    EXPECT_TRUE(time_is(X509_get0_notAfter(cert.get()), "40960101000000Z"));

    // The alternative name is the only extension: no key usage or basic constraints.
    EXPECT_EQ(X509_get_ext_count(cert.get()), 1);
    // X509_get_ext_d2i returns a decoded copy that the caller must free, or null when the
    // extension is absent.
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    ASSERT_TRUE(names);
    ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
    // `d` is a union, so the type has to be settled before dNSName is read from it.
    ASSERT_EQ(name->type, GEN_DNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                          ASN1_STRING_length(name->d.dNSName)),
              "agent.vesk.invalid");

    // Borrowed from the certificate, so it must not be freed here and is valid only while `cert`
    // lives.
    EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
    ASSERT_TRUE(EVP_PKEY_is_a(public_key, "EC"));
    char group[32] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(public_key, group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    // Tests the signature alone, not dates or trust. The result may be negative on an error, hence
    // the comparison with 1 instead of a plain truth test.
    EXPECT_EQ(X509_verify(cert.get(), public_key), 1) << "not signed with its own key";

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(load_key(identity.key_pkcs8),
                                                            EVP_PKEY_free);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

    EXPECT_EQ(identity.spki, pin_by_openssl(identity.cert_der));
}

// Differing certificates alone would not prove a new key, because ECDSA signatures usually vary
// from one signing to the next. Differing pins do, since a pin covers just the public key.
TEST(Identity, EveryGenerationIsANewKey) {
    const Identity a = generated();
    const Identity b = generated();
    EXPECT_NE(a.cert_der, b.cert_der);
    EXPECT_NE(a.key_pkcs8, b.key_pkcs8);
    EXPECT_NE(a.spki, b.spki);
}

// The pin is not handed over, so from_parts has to supply it again from the two stored parts.
TEST(Identity, FromPartsRebuildsAGeneratedIdentity) {
    const Identity identity = generated();
    EXPECT_EQ(Identity::from_parts(identity.cert_der, identity.key_pkcs8), identity);
}

TEST(Identity, FromPartsComparesTheUncompressedPointWhateverFormTheKeyWasStoredIn) {
    const Identity identity = generated();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(load_key(identity.key_pkcs8),
                                                            EVP_PKEY_free);
    // Changes how the public point is written, not the key: a compressed P-256 point takes 33
    // bytes where the uncompressed one takes 65. A byte-for-byte comparison with the certificate's
    // point would then fail for the right key.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                             OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED),
              1);
    const Bytes compressed = encode_key(key.get());
    // Makes sure the stored form really changed; otherwise the test would only repeat the previous
    // one.
    ASSERT_NE(compressed, identity.key_pkcs8);

    const auto rebuilt = Identity::from_parts(identity.cert_der, compressed);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    EXPECT_EQ(rebuilt->spki, identity.spki);
}

TEST(Identity, FromPartsRefusesPartsThatDoNotMakeAnIdentity) {
    const Identity a = generated();
    const Identity b = generated();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> a_key(load_key(a.key_pkcs8), EVP_PKEY_free);
    unsigned char* sec1 = nullptr;
    // For an EC key this writes the traditional SEC1 structure, without the PKCS#8 wrapping. It is
    // the right key in the wrong container.
    const int sec1_length = i2d_PrivateKey(a_key.get(), &sec1);
    const Bytes a_key_sec1(sec1, sec1 + sec1_length);
    OPENSSL_free(sec1);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ed25519(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    const Bytes ed25519_pkcs8 = encode_key(ed25519.get());
    Bytes a_key_padded = a.key_pkcs8;
    a_key_padded.push_back(0);
    const Bytes garbage = {0xde, 0xad, 0xbe, 0xef};
    // The outer DER length still promises the full size, so the parser runs out of bytes.
    const Bytes half_cert(a.cert_der.begin(), a.cert_der.begin() + a.cert_der.size() / 2);

    struct Case {
        const char* name;
        Bytes cert;
        Bytes key;
        // The whole text for a mismatch, but just the start where parser detail follows.
        std::string expected_prefix;
    };
    const std::string mismatch = "identity key does not match its certificate";
    // A key that can be read but belongs elsewhere is a mismatch, whatever its algorithm; one that
    // cannot be read as exactly one PKCS#8 key is reported as a generation failure.
    const Case cases[] = {
        {"another identity's key", a.cert_der, b.key_pkcs8, mismatch},
        {"a key of another algorithm", a.cert_der, ed25519_pkcs8, mismatch},
        {"a key that is not DER", a.cert_der, garbage, "certificate generation failed: "},
        {"no key", a.cert_der, {}, "certificate generation failed: "},
        {"the right key as SEC1, not PKCS#8", a.cert_der, a_key_sec1,
         "certificate generation failed: "},
        {"the right key with a trailing byte", a.cert_der, a_key_padded,
         "certificate generation failed: "},
        {"a certificate that is not DER", garbage, a.key_pkcs8, "invalid certificate: "},
        {"a cut-off certificate", half_cert, a.key_pkcs8, "invalid certificate: "},
        // The certificate is looked at before the key.
        {"neither part usable", garbage, garbage, "invalid certificate: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Identity::from_parts(c.cert, c.key);
        ASSERT_FALSE(result);
        // Searching backwards from position 0 can match nowhere but at the start, so 0 means
        // "begins with" and a miss gives npos.
        EXPECT_EQ(result.error().message().rfind(c.expected_prefix, 0), 0u)
            << result.error().message();
    }
}

TEST(Spki, PinIsStableLowerCaseHexAndIgnoresTrailingBytes) {
    const Identity identity = generated();
    EXPECT_EQ(spki_sha256(identity.cert_der), identity.spki);
    EXPECT_EQ(identity.spki.size(), 64u);
    EXPECT_EQ(identity.spki.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The pin is taken from the key info inside the certificate, so bytes added after its end must
    // not alter it.
    Bytes padded = identity.cert_der;
    padded.insert(padded.end(), {0x30, 0x03, 0x02, 0x01, 0x00});
    EXPECT_EQ(spki_sha256(padded), identity.spki);
}

TEST(Spki, RefusesWhatIsNotACertificate) {
    const Identity identity = generated();
    // From no input at all to well-formed DER of another kind: a private key parses as DER but is
    // still not a certificate.
    const Bytes cases[] = {{}, {0x30}, {0x30, 0x00}, identity.key_pkcs8};
    for (const Bytes& der : cases) {
        const auto pin = spki_sha256(der);
        ASSERT_FALSE(pin);
        EXPECT_EQ(pin.error().kind(), SessionError::Kind::InvalidCertificate);
        EXPECT_EQ(pin.error().message().rfind("invalid certificate: ", 0), 0u);
    }
}

TEST(PeerSpki, IsThePinOfTheFirstCertificateOnly) {
    const Identity first = generated();
    const Identity second = generated();
    const Bytes garbage = {1, 2, 3};
    struct Case {
        const char* name;
        std::vector<Bytes> chain;
        std::optional<std::string> expected;
    };
    // An unreadable first certificate gives no pin even when a good one follows; there is no
    // falling back to later entries. What follows a good first certificate is ignored, readable or
    // not.
    const Case cases[] = {
        {"no chain", {}, std::nullopt},
        {"unparsable first certificate", {garbage, first.cert_der}, std::nullopt},
        {"one certificate", {first.cert_der}, first.spki},
        {"a chain", {first.cert_der, second.cert_der}, first.spki},
        {"garbage after the first", {first.cert_der, garbage}, first.spki},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peer_spki(c.chain), c.expected);
    }
}

TEST(Identity, DebugTextShowsThePinAndNothingElse) {
    const Identity identity = generated();
    std::ostringstream out;
    out << identity;
    // Compares the whole text, so a further field added to the output, the private key above all,
    // would fail here.
    EXPECT_EQ(out.str(), "Identity { spki: \"" + identity.spki + "\", .. }");
    EXPECT_EQ(to_string(identity), out.str());
}

TEST(SessionError, DisplayTexts) {
    struct Case {
        SessionError error;
        const char* text;
    };
    const Case cases[] = {
        {SessionError::certificate_generation("no entropy"),
         "certificate generation failed: no entropy"},
        {SessionError::invalid_certificate("bad tag"), "invalid certificate: bad tag"},
        {SessionError::tls("no cipher"), "tls: no cipher"},
        {SessionError::key_mismatch(), "identity key does not match its certificate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

}  // namespace
}  // namespace vesk::session
