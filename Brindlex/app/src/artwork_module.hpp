#pragma once

#include <memory>
#include <string>

#include <QObject>

#include <brindlex/desktop/artwork_downloader.hpp>

namespace brindlex {

// The https downloader is built as a library of its own, Frameworks/libbrindlex-https-artwork.so,
// with one export that makes it: QtNetwork and what it stands on (Kerberos, the proxy library…)
// are loaded only by it.
using MakeArtworkDownloader = ArtworkDownloader* (*)();
inline constexpr const char* artworkDownloaderSymbol = "brindlex_make_artwork_downloader";
inline constexpr const char* artworkDownloaderLibrary = "libbrindlex-https-artwork.so";

// Loads that library at the first download rather than at the start: a session may never show a
// picture that only an https address gives. Made on the main thread, where the library is loaded
// and the downloader made and used; `download` may be called from any thread, and a download
// asked for after the object is gone is dropped, as the downloader's own are. When the library
// cannot be loaded, the first download logs why and every download fails.
class ArtworkOnFirstUse final : public ArtworkDownloader {
  public:
    void download(const std::string& url, Completion completion) override;

  private:
    // On the main thread.
    ArtworkDownloader* downloader();

    QObject home_;
    std::unique_ptr<ArtworkDownloader> downloader_;
    bool failed_ = false;
};

}  // namespace brindlex
