#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/desktop/artwork_downloader.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// The picture inside a data: address (RFC 2397), base64 or percent-encoded; none when the address
// is no data: address, is malformed, or holds more than ArtworkFetcher::sizeLimit bytes.
std::optional<veskcore::Bytes> dataAddressBytes(std::string_view url);

// The pictures that players name by address instead of handing them over. A data: address holds
// its picture, decoded at once; an https: one is downloaded, once per address, and the last few
// results are kept by address, a failure too, so that an address that failed is not asked again
// at every line. Any other address (http: included) names no picture. Safe from any thread.
class ArtworkFetcher : public std::enable_shared_from_this<ArtworkFetcher> {
  public:
    static constexpr std::size_t kept = 8;
    // Also what the downloader is given as its limit: larger pictures are no artwork.
    static constexpr std::size_t sizeLimit = 4 * 1024 * 1024;

    struct Found {
        bool pending = false;  // an https download runs; `arrived` follows
        std::optional<veskcore::Bytes> picture;
    };

    static std::shared_ptr<ArtworkFetcher> create(ArtworkDownloader& downloader);

    // What the address names now: its picture, or none for no artwork. While the download of an
    // https address runs, `arrived` is called once it ends, on any thread.
    Found find(const std::string& url, std::function<void()> arrived);

  private:
    explicit ArtworkFetcher(ArtworkDownloader& downloader) : downloader_(downloader) {}

    struct Entry {
        std::string url;
        bool done = false;
        std::optional<veskcore::Bytes> picture;
        std::vector<std::function<void()>> waiting;
    };

    void downloaded(const std::string& url, std::optional<veskcore::Bytes> bytes);
    // Drops the least recently used finished entries beyond `kept`.
    void trim();

    ArtworkDownloader& downloader_;
    std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace brindlex
