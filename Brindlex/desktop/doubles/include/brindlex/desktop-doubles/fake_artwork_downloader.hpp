#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/desktop/artwork_downloader.hpp>

namespace brindlex {

// The test double of ArtworkDownloader: holds every download until the test completes it, and
// keeps the addresses asked for. Safe from any thread.
class FakeArtworkDownloader final : public ArtworkDownloader {
  public:
    using Bytes = std::vector<std::uint8_t>;

    void download(const std::string& url, Completion completion) override {
        std::lock_guard lock(mutex_);
        requested_.push_back(url);
        pending_.emplace(url, std::move(completion));
    }

    // Completes the oldest pending download of `url` on the calling thread; false when none is.
    bool complete(const std::string& url, std::optional<Bytes> bytes) {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            const auto it = pending_.find(url);
            if (it == pending_.end()) {
                return false;
            }
            completion = std::move(it->second);
            pending_.erase(it);
        }
        completion(std::move(bytes));
        return true;
    }

    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
    std::multimap<std::string, Completion> pending_;
};

}  // namespace brindlex
