/*
 * Checks an address on the caller's thread, then fetches it with Qt's network classes on the
 * thread of `home_`. A refused address is answered inside `download` itself, before it returns; an
 * accepted one is queued to `start`, which alone uses `network_` and fills `tls_` when none was
 * given. The size check and the timer both end a request through abort(), so success, error and
 * abort meet in the one finished handler that calls the completion.
 */
#include <brindlex/https-artwork/https_artwork_downloader.hpp>

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace brindlex {

HttpsArtworkDownloader::HttpsArtworkDownloader() : HttpsArtworkDownloader(Limits{}) {}

HttpsArtworkDownloader::HttpsArtworkDownloader(Limits limits, std::optional<QSslConfiguration> tls)
    : limits_(limits), tls_(std::move(tls)) {}

// Defined here because the unique_ptr needs the whole QNetworkAccessManager type, which the header
// only declares.
HttpsArtworkDownloader::~HttpsArtworkDownloader() = default;

void HttpsArtworkDownloader::download(const std::string& url, Completion completion) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") ||
        address.host().isEmpty()) {
        completion(std::nullopt);
        return;
    }
    // The manager works on its own thread; it drops the call once it is gone.
    QMetaObject::invokeMethod(
        &home_,
        [this, address, completion = std::move(completion)]() mutable {
            start(address, std::move(completion));
        },
        Qt::QueuedConnection);
}

void HttpsArtworkDownloader::start(const QUrl& url, Completion completion) {
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        if (!tls_) {
            tls_ = QSslConfiguration::defaultConfiguration();
        }
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(*tls_);
    // The picture's server learns nothing of the app's other visits.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = network_->get(request);
    // Signed like the signal's counts: an unannounced total comes as -1, which as an unsigned
    // number would exceed the limit.
    const auto size = static_cast<qint64>(limits_.size);
    // Too large as announced, or as it comes in: abort() ends it at once with an error.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, size](qint64 received, qint64 total) {
                         if (received > size || total > size) {
                             reply->abort();
                         }
                     });
    // The whole download within the time limit, however slowly its bytes trickle in.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(limits_.time);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, size, completion = std::move(completion)] {
                         // Not deleted at once, since the reply is still emitting its signal; the
                         // timer, its child, goes with it.
                         reply->deleteLater();
                         // Qt reports statuses such as 404 as errors too, so their bodies are not
                         // read.
                         if (reply->error() != QNetworkReply::NoError) {
                             completion(std::nullopt);
                             return;
                         }
                         const QByteArray bytes = reply->readAll();
                         // A picture of exactly the limit passes, here as in the progress check.
                         if (bytes.size() > size) {
                             completion(std::nullopt);
                             return;
                         }
                         completion(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                     });
}

}  // namespace brindlex
