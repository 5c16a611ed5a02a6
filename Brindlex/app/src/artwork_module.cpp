/*
 * Forwards each download to a downloader from a separately loaded library, doing the loading on
 * the home thread.
 */
#include "artwork_module.hpp"

#include <utility>

#include <brindlex/runtime/log.hpp>

#include "bundle_library.hpp"

namespace brindlex {

// Runs at once when called on the thread of `home_`, else is queued there; a queued call goes away
// with `home_`.
void ArtworkOnFirstUse::download(const std::string& url, Completion completion) {
    QMetaObject::invokeMethod(&home_, [this, url, completion = std::move(completion)]() mutable {
        if (ArtworkDownloader* downloader = this->downloader()) {
            downloader->download(url, std::move(completion));
        } else {
            completion(std::nullopt);
        }
    });
}

ArtworkDownloader* ArtworkOnFirstUse::downloader() {
    if (!downloader_ && !failed_) {
        const auto make = bundleFunction(artworkDownloaderLibrary, artworkDownloaderSymbol);
        if (make) {
            downloader_.reset(reinterpret_cast<MakeArtworkDownloader>(*make)());
        } else {
            // Remembered, so that later downloads neither retry the load nor log again: each
            // completes with nullopt.
            failed_ = true;
            Log::media.error("artwork cannot be downloaded: " + make.error());
        }
    }
    return downloader_.get();
}

}  // namespace brindlex
