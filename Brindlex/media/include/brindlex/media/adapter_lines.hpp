#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/now_playing_source.hpp>

namespace brindlex {

// Milliseconds since the Unix epoch of an ISO 8601 date and time to the second with its zone
// ("2024-05-01T12:00:00Z", "2024-05-01T14:00:00+02:00"); none for anything else, and for a moment
// before 1970.
std::optional<std::uint64_t> timestampMilliseconds(std::string_view text);

// The now-playing adapter's standard output, read: one JSON object per line, whose "payload"
// object replaces the payload kept or, with "diff" true, is merged into it one level deep (null
// removes a member), read into what plays and its artwork. The JSON stays here, at the process
// boundary: what leaves is typed. Used by one thread at a time.
class AdapterLines {
  public:
    // Output that grows past this without a line feed is dropped.
    static constexpr std::size_t lineLimit = 8 * 1024 * 1024;

    // What plays and its artwork after a line that was taken in.
    using Accepted = NowPlayingSource::Update;

    // Takes in a piece of the output: every line it completes, in order, and calls `accepted` after
    // each line that was taken in.
    void consume(std::string_view chunk, const Accepted& accepted);
    // Takes in one line without its line feed: false, and nothing changes, for a line that is no
    // JSON object with a "payload" object.
    bool handleLine(std::string_view line);
    // A new run of the adapter, which starts with its whole payload: nothing is kept.
    void reset();

    // As the lines so far left them.
    const NowPlayingUpdate& playing() const { return playing_; }
    const Artwork& artwork() const { return artwork_; }

  private:
    // Reads the members that a line named into what plays, from the payload it was merged into.
    void readMembers(const nlohmann::json& members);
    // The artwork of the payload's "artworkData" (base64), else of its "artworkURL".
    void readArtwork();

    std::string lineBuffer_;
    std::size_t scanned_ = 0;  // bytes of lineBuffer_ known to hold no line feed
    nlohmann::json payload_ = nlohmann::json::object();
    NowPlayingUpdate playing_;
    Artwork artwork_;
};

}  // namespace brindlex
