// The downloader against an HTTPS server of the test's own on 127.0.0.1, whose certificate a
// certificate authority made here signs, and a plain HTTP listener that must never be reached.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <brindlex/https-artwork/https_artwork_downloader.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::serveMainQueueUntil;
using Bytes = std::vector<std::uint8_t>;

// A deleter that carries the OpenSSL free function in its type, so the unique_ptr needs no
// function pointer of its own.
template <class T, void (*Free)(T*)>
struct Freed {
    void operator()(T* value) const { Free(value); }
};
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freed<X509, X509_free>>;

// Turns a failed OpenSSL call into an exception, so that a test stops there instead of running
// with a broken certificate.
void must(bool ok) {
    if (!ok) {
        throw std::runtime_error("openssl");
    }
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    must(extension != nullptr);
    // The certificate takes a copy, so the extension is still ours to free; -1 appends it after
    // those already there.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` valid for a day, signed by the issuer's key (itself when none).
Certificate certify(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                    bool authority) {
    Certificate certificate(X509_new());
    must(certificate != nullptr);
    X509_set_version(certificate.get(), X509_VERSION_3);
    // Serial numbers must differ under one issuer: the authority has 1, the server's certificate
    // 2.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), authority ? 1 : 2);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    // For a self-signed certificate this copies its own subject, so the subject has to be filled
    // in first.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    // Valid from a minute ago, so a handshake right after creation falls inside the period.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // The client compares the address in the URL with this entry; the tests connect by IP, so
        // it is an IP entry and not a DNS name.
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signed last, because the signature covers everything set above. The call returns the
    // signature's length, 0 on failure.
    must(X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0);
    return certificate;
}

// Writes the certificate as PEM text, the form in which it passes from OpenSSL to Qt.
QByteArray pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own memory, so the text is copied before the BIO is
    // freed.
    QByteArray text(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return text;
}

// The same for a private key; with no cipher and no passphrase it is written unencrypted, so
// QSslKey reads it without one.
QByteArray pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray text(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return text;
}

// What a server's certificate and key and the authority that signed it are.
struct TestAuthority {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;

    // Makes new keys each time. The root comes before the leaf, which takes its issuer name from
    // the root and is signed with the root's key.
    TestAuthority() {
        const Key authorityKey(EVP_EC_gen("P-256"));
        const Key key(EVP_EC_gen("P-256"));
        must(authorityKey && key);
        const auto root = certify(authorityKey.get(), "Test Authority", nullptr, nullptr, true);
        const auto leaf = certify(key.get(), "127.0.0.1", root.get(), authorityKey.get(), false);
        authority = QSslCertificate(pem(root.get()));
        server = QSslCertificate(pem(leaf.get()));
        // QSslKey has to be told the algorithm; Ec matches the P-256 key made above.
        serverKey = QSslKey(pem(key.get()), QSsl::Ec);
    }
};

// Answers each path with a fixed reply; "/slow" never answers. Keeps the paths asked for.
class TestHttpsServer {
  public:
    explicit TestHttpsServer(const TestAuthority& tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(tls.server);
        configuration.setPrivateKey(tls.serverKey);
        server_.setSslConfiguration(configuration);
        // QSslServer queues a connection once its handshake is done, so a client that rejects the
        // certificate gets no further than that.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            // Empties the queue, as several connections may be waiting by the time the slot runs.
            while (auto* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QIODevice::readyRead, socket,
                                 [this, socket] { serve(*socket); });
            }
        });
        // No port is named, so the system picks a free one, which `url` reads back.
        if (!server_.listen(QHostAddress::LocalHost)) {
            throw std::runtime_error("no HTTPS test server");
        }
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    void answer(const std::string& path, QByteArray reply) { replies_[path] = std::move(reply); }
    const std::vector<std::string>& requested() const { return requested_; }

  private:
    void serve(QTcpSocket& socket) {
        // A request may come in pieces; they are gathered for each socket until the blank line
        // that ends the headers.
        buffers_[&socket] += socket.readAll();
        const QByteArray& request = buffers_[&socket];
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        // "GET /cover.png HTTP/1.1" split at its spaces has "/cover.png" at index 1.
        const auto path = request.split(' ').value(1).toStdString();
        requested_.push_back(path);
        // The path is recorded but the connection stays open and silent, so only the downloader's
        // timer can end it.
        if (path != "/slow") {
            socket.write(replies_.count(path) ? replies_[path]
                                              : "HTTP/1.1 404 Not Found\r\n"
                                                "Content-Length: 0\r\n\r\n");
            // Closes after the written bytes have gone out; for a reply without a Content-Length
            // this close marks the end of the body.
            socket.disconnectFromHost();
        }
    }

    QSslServer server_;
    std::map<std::string, QByteArray> replies_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<std::string> requested_;
};

// A 200 reply with the body. Not announced, it has no Content-Length, so the client learns the
// size only by counting what arrives.
QByteArray ok(const QByteArray& body, bool announced = true) {
    return "HTTP/1.1 200 OK\r\n" +
           (announced ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                      : QByteArray("Connection: close\r\n")) +
           "Content-Type: image/png\r\n\r\n" + body;
}

class HttpsArtworkDownloaderTest : public ::testing::Test {
  protected:
    static constexpr std::size_t limit = 64 * 1024;

    void SetUp() override {
        // Loopback only, whatever proxy the machine names.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(plain_.listen(QHostAddress::LocalHost));
        // Counts connections rather than requests, so even an attempt that sends nothing shows.
        QObject::connect(&plain_, &QTcpServer::newConnection, [this] { ++plainConnections_; });
        // The picture is exactly 65536 bytes, the limit itself, which must still be accepted.
        server_.answer("/cover.png", ok(picture_));
        server_.answer("/unannounced.png", ok(picture_, false));
        // One byte over, 65537: here the announced total gives it away, in the next reply only the
        // bytes received do.
        server_.answer("/large.png", ok(QByteArray(limit + 1, 'x')));
        server_.answer("/large-unannounced.png", ok(QByteArray(limit + 1, 'x'), false));
        // The error has a body, so a downloader that ignored the status would hand over "PNG!" as
        // a picture.
        server_.answer("/missing.png", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nPNG!");
        // Needs the plain listener's port, which exists only after its listen() above.
        server_.answer("/to-http.png", "HTTP/1.1 302 Found\r\nLocation: " +
                                           QByteArray::fromStdString(plainUrl("/cover.png")) +
                                           "\r\nContent-Length: 0\r\n\r\n");
    }

    std::string plainUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(plain_.serverPort()) + path;
    }

    // What the download gives, once it has ended.
    std::optional<Bytes> fetch(HttpsArtworkDownloader& downloader, const std::string& url) {
        // The outer optional tells whether the download has ended, the inner one whether it gave a
        // picture.
        std::optional<std::optional<Bytes>> result;
        downloader.download(url, [&](std::optional<Bytes> bytes) { result = std::move(bytes); });
        // Runs the main queue, where the downloader does its work; 20 s is longer than the time
        // limits the tests set, so the downloader's own limit comes first.
        EXPECT_TRUE(serveMainQueueUntil([&] { return result.has_value(); }, 20s)) << url;
        return result.value_or(std::nullopt);
    }

    // A download's time limit is the point only where a server never answers; elsewhere it is long
    // enough for a handshake on a busy machine under a sanitizer.
    HttpsArtworkDownloader::Limits limits(std::chrono::milliseconds time = 10s) const {
        return {.time = time, .size = limit};
    }
    QSslConfiguration trustingTheTest() const {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities, so the system's no longer count.
        configuration.setCaCertificates({tls_.authority});
        return configuration;
    }

    const QByteArray picture_ = QByteArray(limit, 'p');
    TestAuthority tls_;
    // Declared after `tls_`, whose certificate and key its constructor reads.
    TestHttpsServer server_{tls_};
    QTcpServer plain_;
    int plainConnections_ = 0;
};

TEST_F(HttpsArtworkDownloaderTest, DownloadsFromAServerItTrusts) {
    HttpsArtworkDownloader downloader(limits(), trustingTheTest());
    const Bytes expected(picture_.begin(), picture_.end());
    EXPECT_EQ(fetch(downloader, server_.url("/cover.png")), expected);
    EXPECT_EQ(fetch(downloader, server_.url("/unannounced.png")), expected);
}

TEST_F(HttpsArtworkDownloaderTest, RefusesAServerItDoesNotTrust) {
    // Without a configuration the system's authorities apply, and they do not include the one made
    // for this test.
    HttpsArtworkDownloader downloader(limits());
    EXPECT_EQ(fetch(downloader, server_.url("/cover.png")), std::nullopt);
    // The handshake failed before any request was sent.
    EXPECT_TRUE(server_.requested().empty());
}

TEST_F(HttpsArtworkDownloaderTest, GivesNoPictureForAnswersOverALimitOrInError) {
    // The short limit is for "/slow", which would otherwise hold the test for the default 10 s.
    HttpsArtworkDownloader downloader(limits(300ms), trustingTheTest());
    for (const char* path : {"/large.png", "/large-unannounced.png", "/missing.png", "/slow"}) {
        EXPECT_EQ(fetch(downloader, server_.url(path)), std::nullopt) << path;
    }
}

TEST_F(HttpsArtworkDownloaderTest, NeverFetchesAnythingButHttps) {
    HttpsArtworkDownloader downloader(limits(), trustingTheTest());
    // The first three fail on the scheme, the fourth on its missing host and the fifth on the raw
    // space, which strict parsing rejects; `download` answers these itself. Only the last reaches
    // the network.
    for (const auto& url :
         {plainUrl("/cover.png"), std::string("ftp://127.0.0.1/cover.png"),
          std::string("file:///etc/hostname"), std::string("https:///cover.png"),
          std::string("https://127.0.0.1:1/cover png"), server_.url("/to-http.png")}) {
        EXPECT_EQ(fetch(downloader, url), std::nullopt) << url;
    }
    // The redirect was asked for, and not followed.
    EXPECT_EQ(server_.requested(), std::vector<std::string>{"/to-http.png"});
    // Covers both the plain address given directly and the one the redirect names.
    EXPECT_EQ(plainConnections_, 0);
}

}  // namespace
}  // namespace brindlex
