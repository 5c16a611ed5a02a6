#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

// Fetches the picture a player names by an https address.
class ArtworkDownloader {
  public:
    using Completion = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

    virtual ~ArtworkDownloader() = default;
    // Calls `completion` once, on any thread, with the bytes received, or none when the download
    // failed or the address is not https. Safe from any thread.
    virtual void download(const std::string& url, Completion completion) = 0;
};

}  // namespace brindlex
