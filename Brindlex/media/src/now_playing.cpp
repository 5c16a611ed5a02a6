/*
 * Holds the current track and its artwork and builds the state record from them. take stores an
 * update and, when its artwork differs from the last taken, calls show, which gets the bytes
 * directly or through the fetcher and asks for a thumbnail. The rest may come later:
 * artworkArrived continues after a pending download and thumbnailMade stores the JPEG, each
 * accepting only the address or id that is still current. record gives out the artwork id only
 * once its JPEG is there.
 */
#include <brindlex/media/now_playing.hpp>

#include <chrono>
#include <utility>

#include <QString>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/media/artwork.hpp>

namespace brindlex {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

// Lowers all but the first letter of each word: "my PLAYER" becomes "My Player". A surrogate pair
// is taken as one character, since half of it has no upper or lower case.
QString capitalized(const QString& text) {
    QString result;
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        if (character.size() == 1 && character[0].isSpace()) {
            result += character;
            wordStart = true;
        } else {
            result += wordStart ? character.toUpper() : character.toLower();
            wordStart = false;
        }
        i += length;
    }
    return result;
}

}  // namespace

std::optional<std::string> appDisplayName(std::string_view bundleIdentifier,
                                          const ApplicationNames& applications) {
    if (applications) {
        if (auto name = applications(bundleIdentifier)) {
            return withoutAppExtensions(std::move(*name));
        }
    }
    // Without a known name the last part that isn't empty is used: "com.example.player" gives
    // "Player" and "com.example." gives "Example". An empty identifier, or one of dots alone,
    // gives nullopt.
    std::string_view last;
    for (std::size_t start = 0; start <= bundleIdentifier.size();) {
        const auto end = std::min(bundleIdentifier.find('.', start), bundleIdentifier.size());
        if (end > start) {
            last = bundleIdentifier.substr(start, end - start);
        }
        start = end + 1;
    }
    if (last.empty()) {
        return std::nullopt;
    }
    return capitalized(QString::fromUtf8(last.data(), static_cast<qsizetype>(last.size())))
        .toStdString();
}

ArtworkPicture artworkPicture(veskcore::Bytes bytes) {
    // The id needs the bytes, so it is computed before they are moved into the shared buffer.
    auto id = artworkIdentifier(bytes);
    return {std::move(id), std::make_shared<const veskcore::Bytes>(std::move(bytes))};
}

bool sameArtwork(const Artwork& one, const Artwork& other) {
    if (one.index() != other.index()) {
        return false;
    }
    if (const auto* picture = std::get_if<ArtworkPicture>(&one)) {
        return picture->id == std::get<ArtworkPicture>(other).id;
    }
    if (const auto* address = std::get_if<ArtworkAddress>(&one)) {
        return address->url == std::get<ArtworkAddress>(other).url;
    }
    return true;
}

void NowPlaying::take(NowPlayingUpdate update, const Artwork& artwork) {
    playing_ = std::move(update);
    // Equal artwork leaves a pending download or thumbnail as it is; showing it again would ask
    // the fetcher once more for each update.
    if (taken_ && sameArtwork(*taken_, artwork)) {
        return;
    }
    taken_ = artwork;
    show(artwork);
}

void NowPlaying::show(const Artwork& artwork) {
    // A download for an earlier address is no longer awaited, so artworkArrived ignores it.
    awaiting_.reset();
    if (const auto* picture = std::get_if<ArtworkPicture>(&artwork)) {
        setArtwork(picture->id, *picture->bytes);
        return;
    }
    const auto* address = std::get_if<ArtworkAddress>(&artwork);
    if (address == nullptr || !addresses_.fetcher) {
        clearArtwork();
        return;
    }
    std::function<void()> arrived;
    if (addresses_.arrived) {
        arrived = [arrived = addresses_.arrived, url = address->url] { arrived(url); };
    }
    auto found = addresses_.fetcher->find(address->url, std::move(arrived));
    if (found.pending) {
        // No picture rather than the last track's while this one's comes.
        awaiting_ = address->url;
        clearArtwork();
    } else if (found.picture) {
        setArtwork(artworkIdentifier(*found.picture), *found.picture);
    } else {
        clearArtwork();
    }
}

bool NowPlaying::artworkArrived(const std::string& url) {
    // An empty awaiting_ differs from every address, so arrivals are also refused when nothing is
    // pending.
    if (awaiting_ != url) {
        return false;
    }
    show(ArtworkAddress{url});
    // False while the thumbnail is still being made; thumbnailMade then reports the change.
    return artworkJPEG_.has_value();
}

void NowPlaying::setArtwork(const std::string& id, std::span<const std::uint8_t> bytes) {
    // The same picture under another address keeps its finished JPEG.
    if (id == artworkID_) {
        return;
    }
    artworkID_ = id;
    artworkJPEG_.reset();
    if (thumbnails_) {
        thumbnails_(id, veskcore::Bytes(bytes.begin(), bytes.end()));
    }
}

bool NowPlaying::thumbnailMade(const std::string& id, std::optional<veskcore::Bytes> jpeg) {
    if (id != artworkID_ || !jpeg) {
        return false;
    }
    artworkJPEG_ = std::move(jpeg);
    return true;
}

void NowPlaying::clearArtwork() {
    artworkID_.reset();
    artworkJPEG_.reset();
}

veskcore::MediaStateRecord NowPlaying::record(std::optional<float> volume, bool muted) const {
    veskcore::MediaStateRecord state{};
    state.title = nonEmpty(playing_.title);
    if (state.title) {
        state.playback =
            playing_.playing ? veskcore::PlaybackRecord::playing : veskcore::PlaybackRecord::paused;
    }
    state.artist = nonEmpty(playing_.artist);
    state.album = nonEmpty(playing_.album);
    if (playing_.bundleIdentifier) {
        state.sourceApp = appDisplayName(*playing_.bundleIdentifier, applications_);
    }
    if (playing_.duration) {
        state.durationS = playing_.duration->count();
    }
    if (playing_.elapsed) {
        state.elapsedS = playing_.elapsed->count();
    }
    if (playing_.elapsedAt) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            playing_.elapsedAt->time_since_epoch())
                            .count();
        // A moment before 1970 would wrap to a huge unsigned number, -1 to 2^64 - 1, so it is left
        // out.
        if (ms >= 0) {
            state.elapsedAtMs = static_cast<std::uint64_t>(ms);
        }
    }
    if (artworkJPEG_) {
        state.artworkId = artworkID_;
    }
    state.volume = volume;
    state.muted = muted;
    return state;
}

}  // namespace brindlex
