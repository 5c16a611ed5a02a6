// The one export of Frameworks/libbrindlex-https-artwork.so (see artwork_module.hpp).
#include <type_traits>

#include <brindlex/https-artwork/https_artwork_downloader.hpp>

#include "artwork_module.hpp"

// The caller owns the downloader made here; ArtworkOnFirstUse keeps it in a unique_ptr.
extern "C" __attribute__((visibility("default"))) brindlex::ArtworkDownloader*
brindlex_make_artwork_downloader() {
    return new brindlex::HttpsArtworkDownloader();
}

// Fails the build if the signature drifts from the type the loader casts to.
static_assert(
    std::is_same_v<decltype(&brindlex_make_artwork_downloader), brindlex::MakeArtworkDownloader>);
