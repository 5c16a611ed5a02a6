#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// Milliseconds since the Unix epoch of an ISO 8601 date and time to the second with its zone
// ("2024-05-01T12:00:00Z", "2024-05-01T14:00:00+02:00"); none for anything else, and for a moment
// before 1970.
std::optional<std::uint64_t> timestampMilliseconds(std::string_view text);

// How an artwork address in the payload ("artworkURL", which the adapter gives for the addresses it
// does not read itself) becomes a picture: the fetcher, and what to call, on any thread, when an
// https picture that the payload waits for has come.
struct ArtworkAddresses {
    std::shared_ptr<ArtworkFetcher> fetcher;
    std::function<void(const std::string& url)> arrived;
};

// What plays, as a source says it; what it leaves out is absent, and an empty text counts as
// absent. The MPRIS player control hands it over as it is; the adapter's payload is read into it.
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

// Makes an artwork's thumbnail (jpegThumbnail) away from the caller's thread: given the picture's
// identifier and bytes, it hands the thumbnail (none when the bytes are no picture) to
// `NowPlaying::thumbnailMade` on the caller's queue, so that no picture holds up a change of title
// behind it.
using ThumbnailMaker = std::function<void(std::string id, veskcore::Bytes picture)>;

// The now-playing state as the adapter's lines or the MPRIS player control deliver it: what plays,
// its artwork made into a small JPEG, and the media state they give together with the system
// volume. The half of MediaMonitor that builds the phone's media state; used by one thread at a
// time (the monitor keeps one on its queue for the adapter and one on the main thread for the
// player control).
class NowPlaying {
  public:
    // Output that grows past this without a line feed is dropped.
    static constexpr std::size_t lineLimit = 8 * 1024 * 1024;
    static constexpr double artworkSide = 300;

    // Without a thumbnail maker, no artwork is shown.
    explicit NowPlaying(ApplicationNames applications = {}, ArtworkAddresses addresses = {},
                        ThumbnailMaker thumbnails = {})
        : applications_(std::move(applications)),
          addresses_(std::move(addresses)),
          thumbnails_(std::move(thumbnails)) {}

    // Takes in a piece of the adapter's output: every line it completes, in order, and runs
    // `accepted` after each line that was taken in.
    void consume(std::string_view chunk, const std::function<void()>& accepted);
    // Takes in one line without its line feed: a JSON object with a "payload" object, which
    // replaces the kept payload, or with "diff" true is merged into it one level deep (null
    // removes a member). False, and nothing changes, for any other line.
    bool handleLine(std::string_view line);
    // Replaces what plays and the artwork with what the MPRIS player control found; the adapter's
    // payload is forgotten, and a diff line after it changes only what it names.
    void replace(NowPlayingUpdate update, const std::optional<veskcore::Bytes>& artwork);
    // Forgets the payload and what plays; the artwork stays.
    void clearPayload() {
        payload_ = nlohmann::json::object();
        playing_ = {};
        awaiting_.reset();
    }
    // Takes in the picture of an https address that has come: true, and the artwork is new, when
    // the payload waited for it and its thumbnail is made.
    bool artworkArrived(const std::string& url);

    // Takes in a thumbnail the maker has made: true, and the artwork is new, when it is the
    // thumbnail of the artwork the payload names now.
    bool thumbnailMade(const std::string& id, std::optional<veskcore::Bytes> jpeg);

    // The media state of the payload and the artwork with the given volume and mute.
    veskcore::MediaStateRecord record(std::optional<float> volume, bool muted) const;
    const std::optional<veskcore::Bytes>& artworkJPEG() const { return artworkJPEG_; }

  private:
    // Recomputes the artwork from the payload's "artworkData".
    void updateArtwork();
    // Encodes the picture only when its identifier is new; until its thumbnail is made the state
    // shows no artwork.
    void setArtwork(std::span<const std::uint8_t> bytes);
    void clearArtwork();
    // Reads the members of an adapter's line into what plays: each one named, from the kept
    // payload it was merged into.
    void readMembers(const nlohmann::json& members);

    const ApplicationNames applications_;
    const ArtworkAddresses addresses_;
    const ThumbnailMaker thumbnails_;
    std::string lineBuffer_;
    std::size_t scanned_ = 0;  // bytes of lineBuffer_ known to hold no line feed
    // The adapter's payload as its lines left it: what its diffs merge into.
    nlohmann::json payload_ = nlohmann::json::object();
    NowPlayingUpdate playing_;  // what the state is built from
    std::optional<std::string> artworkID_;
    std::optional<veskcore::Bytes> artworkJPEG_;
    bool artworkFromPayload_ = true;       // else from the MPRIS player control
    std::optional<std::string> awaiting_;  // the artwork address whose picture is downloading
};

}  // namespace brindlex
