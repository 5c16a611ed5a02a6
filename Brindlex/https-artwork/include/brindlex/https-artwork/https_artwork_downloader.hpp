#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <QObject>
#include <QSslConfiguration>

#include <brindlex/desktop/artwork_downloader.hpp>

class QNetworkAccessManager;

namespace brindlex {

// Downloads pictures from https addresses only (a redirect may not lead to a less safe one), each
// within a time and a size limit; a failure, an error status, or an answer over a limit is no
// picture. The server's certificate is checked as the TLS configuration says: the system's
// certificate authorities, unless a test names its own. Made on the main thread, whose event
// loop runs the downloads; `download` may be called from any thread. The network's machinery (and
// the system's authorities) is loaded at the first download, not at the app's start.
class HttpsArtworkDownloader final : public ArtworkDownloader {
  public:
    struct Limits {
        std::chrono::milliseconds time{5000};
        std::size_t size = 4 * 1024 * 1024;
    };

    // Within 5 s and 4 MiB, trusting the system's certificate authorities.
    HttpsArtworkDownloader();
    // Trusting the system's certificate authorities unless `tls` is given.
    explicit HttpsArtworkDownloader(Limits limits,
                                    std::optional<QSslConfiguration> tls = std::nullopt);
    ~HttpsArtworkDownloader() override;
    HttpsArtworkDownloader(const HttpsArtworkDownloader&) = delete;
    HttpsArtworkDownloader& operator=(const HttpsArtworkDownloader&) = delete;

    void download(const std::string& url, Completion completion) override;

  private:
    void start(const QUrl& url, Completion completion);

    const Limits limits_;
    std::optional<QSslConfiguration> tls_;
    // Takes the downloads over to the main thread, where the manager is made at the first one.
    QObject home_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace brindlex
