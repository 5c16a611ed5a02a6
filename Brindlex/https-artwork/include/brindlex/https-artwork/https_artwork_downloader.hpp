#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <QSslConfiguration>

#include <brindlex/desktop/artwork_downloader.hpp>

class QNetworkAccessManager;

namespace brindlex {

// Downloads pictures from https addresses only (a redirect may not lead to a less safe one), each
// within a time and a size limit; a failure, an error status, or an answer over a limit is no
// picture. The server's certificate is checked as the TLS configuration says: the system's
// certificate authorities, unless a test names its own. Made on the main thread, whose event
// loop runs the downloads; `download` may be called from any thread.
class HttpsArtworkDownloader final : public ArtworkDownloader {
  public:
    struct Limits {
        std::chrono::milliseconds time{5000};
        std::size_t size = 4 * 1024 * 1024;
    };

    // Within 5 s and 4 MiB, trusting the system's certificate authorities.
    HttpsArtworkDownloader();
    explicit HttpsArtworkDownloader(
        Limits limits, QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~HttpsArtworkDownloader() override;
    HttpsArtworkDownloader(const HttpsArtworkDownloader&) = delete;
    HttpsArtworkDownloader& operator=(const HttpsArtworkDownloader&) = delete;

    void download(const std::string& url, Completion completion) override;

  private:
    void start(const QUrl& url, Completion completion);

    const Limits limits_;
    const QSslConfiguration tls_;
    const std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace brindlex
