#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <brindlex/media/artwork_fetcher.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// The workspace's display name of the application with a bundle identifier (on Linux, a desktop
// entry's id), or none when it knows no such application.
using ApplicationNames = std::function<std::optional<std::string>(std::string_view)>;

// The name to show for a player: the workspace's name for it without any ".app", else the last
// piece of the identifier between dots, capitalized ("com.spotify.client" gives "Client"); none
// for an identifier without pieces.
std::optional<std::string> appDisplayName(std::string_view bundleIdentifier,
                                          const ApplicationNames& applications);

// How an artwork address (the adapter gives one for the pictures it does not read itself) becomes a
// picture: the fetcher, and what to call, on any thread, when an https picture that the state
// waits for has come.
struct ArtworkAddresses {
    std::shared_ptr<ArtworkFetcher> fetcher;
    std::function<void(const std::string& url)> arrived;
};

// What plays, as a source says it; what it leaves out is absent, and an empty text counts as
// absent. The MPRIS player control hands it over as it is; the adapter's lines are read into it.
struct NowPlayingUpdate {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    bool playing = false;
    // The player's bundle identifier (on Linux, its desktop entry), which names it to the phone.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::chrono::duration<double>> duration;
    std::optional<std::chrono::duration<double>> elapsed;
    // When `elapsed` was read. The adapter writes it to the second; a player's answer keeps it to
    // the clock's precision, and the phone reckons the elapsed time onwards from it.
    std::optional<std::chrono::system_clock::time_point> elapsedAt;

    bool operator==(const NowPlayingUpdate&) const = default;
};

// An artwork as a source names it: a picture, with its identifier (artworkIdentifier of its
// bytes, which the source reckons once per picture, not once per update), or an address whose
// picture the app fetches; none is no artwork.
struct ArtworkPicture {
    std::string id;
    std::shared_ptr<const veskcore::Bytes> bytes;
};
struct ArtworkAddress {
    std::string url;
};
using Artwork = std::variant<std::monostate, ArtworkPicture, ArtworkAddress>;

// The picture with its identifier.
ArtworkPicture artworkPicture(veskcore::Bytes bytes);
// The same artwork: the same picture, or the same address.
bool sameArtwork(const Artwork& one, const Artwork& other);

// Makes an artwork's thumbnail (jpegThumbnail) away from the caller's thread: given the picture's
// identifier and bytes, it hands the thumbnail (none when the bytes are no picture) to
// `NowPlaying::thumbnailMade` on the caller's thread, so that no picture holds up a change of
// title behind it.
using ThumbnailMaker = std::function<void(std::string id, veskcore::Bytes picture)>;

// The now-playing state as a source (the adapter, or the MPRIS player control) says it: what
// plays, its artwork made into a small JPEG, and the media state they give together with the
// system volume. The half of MediaMonitor that builds the phone's media state, from typed updates
// only; used on one thread.
class NowPlaying {
  public:
    static constexpr double artworkSide = 300;

    // Without a thumbnail maker, no artwork is shown.
    explicit NowPlaying(ApplicationNames applications = {}, ArtworkAddresses addresses = {},
                        ThumbnailMaker thumbnails = {})
        : applications_(std::move(applications)),
          addresses_(std::move(addresses)),
          thumbnails_(std::move(thumbnails)) {}

    // What plays now and its artwork, in place of what was. An artwork that the last update named
    // too is left as it is: nothing is fetched, decoded or encoded again.
    void take(NowPlayingUpdate update, const Artwork& artwork);
    // Forgets what plays; the artwork stays.
    void clearPlaying() {
        playing_ = {};
        taken_.reset();
        awaiting_.reset();
    }
    // Takes in the picture of an https address that has come: true, and the artwork is new, when
    // the state waited for it and its thumbnail is made.
    bool artworkArrived(const std::string& url);

    // Takes in a thumbnail the maker has made: true, and the artwork is new, when it is the
    // thumbnail of the artwork the state names now.
    bool thumbnailMade(const std::string& id, std::optional<veskcore::Bytes> jpeg);

    // The media state of what plays and the artwork with the given volume and mute.
    veskcore::MediaStateRecord record(std::optional<float> volume, bool muted) const;
    const std::optional<veskcore::Bytes>& artworkJPEG() const { return artworkJPEG_; }

  private:
    // Shows the artwork: a picture at once (its thumbnail once made), an address's picture once
    // fetched.
    void show(const Artwork& artwork);
    // Encodes the picture only when its identifier is new; until its thumbnail is made the state
    // shows no artwork.
    void setArtwork(const std::string& id, std::span<const std::uint8_t> bytes);
    void clearArtwork();

    const ApplicationNames applications_;
    const ArtworkAddresses addresses_;
    const ThumbnailMaker thumbnails_;
    NowPlayingUpdate playing_;
    std::optional<Artwork> taken_;  // as the last update named it; none since cleared
    std::optional<std::string> artworkID_;
    std::optional<veskcore::Bytes> artworkJPEG_;
    std::optional<std::string> awaiting_;  // the artwork address whose picture is downloading
};

}  // namespace brindlex
