#include <brindlex/media/artwork_fetcher.hpp>

#include <algorithm>
#include <cctype>

#include <vesk/util/base64.hpp>

namespace brindlex {

namespace {

bool startsWithoutCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char above 0x7f may have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool endsWithoutCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           startsWithoutCase(text.substr(text.size() - suffix.size()), suffix);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Needs two hex digits after every percent sign: "%4a" becomes 4 * 16 + 10 = 74, the letter J,
// while "%4" or "%zz" makes the whole result nullopt. A plus sign stays a plus sign, which base64
// needs.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}  // namespace

std::optional<veskcore::Bytes> dataAddressBytes(std::string_view url) {
    constexpr std::string_view scheme = "data:";
    // Each byte of a picture within the limit takes at most three characters written out.
    if (!startsWithoutCase(url, scheme) || url.size() > 3 * ArtworkFetcher::sizeLimit + 256) {
        return std::nullopt;
    }
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto header = url.substr(scheme.size(), comma - scheme.size());
    // Unescaped before any base64 is read, since its +, / and = may be written as percent escapes.
    auto body = percentDecoded(url.substr(comma + 1));
    if (!body) {
        return std::nullopt;
    }
    std::optional<veskcore::Bytes> bytes;
    if (endsWithoutCase(header, ";base64")) {
        bytes = vesk::util::base64_decode(*body);
    } else {
        bytes.emplace(body->begin(), body->end());
    }
    if (!bytes || bytes->size() > ArtworkFetcher::sizeLimit) {
        return std::nullopt;
    }
    return bytes;
}

std::shared_ptr<ArtworkFetcher> ArtworkFetcher::create(ArtworkDownloader& downloader) {
    return std::shared_ptr<ArtworkFetcher>(new ArtworkFetcher(downloader));
}

ArtworkFetcher::Found ArtworkFetcher::find(const std::string& url, std::function<void()> arrived) {
    if (startsWithoutCase(url, "data:")) {
        return {.pending = false, .picture = dataAddressBytes(url)};
    }
    if (!startsWithoutCase(url, "https://")) {
        return {};
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return entry.url == url; });
        if (it != entries_.end()) {
            // Moves the entry to the front without copying it, and the iterator stays valid; trim
            // then counts it among the latest used.
            entries_.splice(entries_.begin(), entries_, it);
            if (it->done) {
                return {.pending = false, .picture = it->picture};
            }
            it->waiting.push_back(std::move(arrived));
            return {.pending = true, .picture = std::nullopt};
        }
        entries_.push_front({.url = url, .done = false, .picture = std::nullopt, .waiting = {}});
        entries_.front().waiting.push_back(std::move(arrived));
    }
    // Outside the lock: a downloader may complete at once, on this thread.
    downloader_.download(url, [weak = weak_from_this(), url](auto bytes) {
        if (const auto self = weak.lock()) {
            self->downloaded(url, std::move(bytes));
        }
    });
    return {.pending = true, .picture = std::nullopt};
}

void ArtworkFetcher::downloaded(const std::string& url, std::optional<veskcore::Bytes> bytes) {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.url == url && !entry.done;
        });
        if (it == entries_.end()) {
            return;
        }
        // Set for a failed or oversized download too: the entry then stays without a picture, and
        // the address isn't downloaded again while the entry is kept.
        it->done = true;
        if (bytes && bytes->size() <= sizeLimit) {
            it->picture = std::move(bytes);
        }
        waiting = std::move(it->waiting);
        it->waiting.clear();
        trim();
    }
    for (const auto& arrived : waiting) {
        if (arrived) {
            arrived();
        }
    }
}

// Call with mutex_ held. Counts finished entries from the front and erases those past kept, the
// longest unused. Entries still loading are neither counted nor erased, as downloaded must find
// them to run their callbacks.
void ArtworkFetcher::trim() {
    std::size_t finished = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done && ++finished > kept) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace brindlex
