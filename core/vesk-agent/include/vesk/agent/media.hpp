#pragma once

// What the computer is playing now, shared by every phone, and the phones' media commands on
// their way back to the computer's player.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vesk/proto/messages.hpp>
#include <vesk/runtime/watch.hpp>

namespace vesk::agent {

// The largest artwork picture kept; a larger one is dropped and its state goes out without
// `artwork_id`.
inline constexpr std::size_t MAX_ARTWORK_BYTES = 131'072;
// Whatever a player reports, the state must fit in one frame: longer texts are cut to this many
// characters, and a longer artwork id counts as no picture.
inline constexpr std::size_t MAX_MEDIA_TEXT_CHARACTERS = 1024;
inline constexpr std::size_t MAX_ARTWORK_ID_BYTES = 1024;

struct Artwork {
    std::string id;
    std::string jpeg_base64;  // standard alphabet, "=" padding

    friend bool operator==(const Artwork&, const Artwork&) = default;
};

// The computer's media controller, implemented outside the agent. A failure reported by the app is
// an exception thrown from here; it ends the task that called.
class MediaPlatform {
  public:
    virtual ~MediaPlatform();
    virtual void command(const proto::MediaCommand& command) = 0;
};

// One per agent object; shared by the server, every session loop and the app's now-playing
// monitor, across stops and starts of the server.
class MediaHub {
  public:
    static std::shared_ptr<MediaHub> create(std::shared_ptr<MediaPlatform> platform);

    // Publishes a new state; `artwork_jpeg`, when given, is the picture of `state.artwork_id`.
    // The state keeps its `artwork_id` only when the hub then holds the picture of exactly that
    // id. Receivers are woken only when the published state differs from the current one. Texts
    // are cut to MAX_MEDIA_TEXT_CHARACTERS.
    void update(proto::MediaState state, std::optional<std::vector<std::uint8_t>> artwork_jpeg);

    // The stored picture; it may already belong to a newer state than one a caller holds, so
    // compare its id with that state's `artwork_id`.
    std::optional<Artwork> artwork() const;

    // Hands a phone's command to the platform on the calling thread. A `set_volume` value is
    // clamped into 0 to 1; one that is not finite drops the command.
    void command(proto::MediaCommand command);

    // A receiver for which the current state counts as seen.
    runtime::WatchReceiver<proto::MediaState> subscribe();

  private:
    explicit MediaHub(std::shared_ptr<MediaPlatform> platform);

    std::shared_ptr<MediaPlatform> platform_;
    // Makes the artwork decision and the publication of one update a unit, so that a state is
    // never published after the artwork of a newer one was stored, and the compare-and-publish
    // cannot interleave with another update's.
    std::mutex update_mutex_;
    mutable std::mutex artwork_mutex_;
    std::optional<Artwork> artwork_;
    runtime::Watch<proto::MediaState> state_;
};

}  // namespace vesk::agent
