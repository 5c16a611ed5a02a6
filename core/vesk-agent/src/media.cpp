/*
 * Publishes the media state to subscribers, keeps the one picture that goes with it, and hands
 * commands to the platform. An update shortens the texts, settles the picture, and only then sends
 * the state, so that the picture is already stored when a new artwork id goes out. A state equal
 * to the last one is not sent again.
 */
#include <vesk/agent/media.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <vesk/util/base64.hpp>

#include "text.hpp"

namespace vesk::agent {

namespace {

void cut(std::optional<std::string>& text) {
    if (text)
        text->resize(text::first_characters(*text, MAX_MEDIA_TEXT_CHARACTERS).size());
}

}  // namespace

MediaPlatform::~MediaPlatform() = default;

std::shared_ptr<MediaHub> MediaHub::create(std::shared_ptr<MediaPlatform> platform) {
    return std::shared_ptr<MediaHub>(new MediaHub(std::move(platform)));
}

MediaHub::MediaHub(std::shared_ptr<MediaPlatform> platform) : platform_(std::move(platform)) {}

void MediaHub::update(proto::MediaState state,
                      std::optional<std::vector<std::uint8_t>> artwork_jpeg) {
    for (std::optional<std::string>* text :
         {&state.title, &state.artist, &state.album, &state.source_app}) {
        cut(*text);
    }
    // Held until the state is sent, so that two updates at once cannot store the picture of one
    // and publish the state of the other last; artwork() takes only the inner lock and does not
    // wait for the send.
    std::lock_guard update_lock(update_mutex_);
    {
        std::lock_guard lock(artwork_mutex_);
        if (!state.artwork_id || state.artwork_id->size() > MAX_ARTWORK_ID_BYTES) {
            artwork_.reset();
        } else if (artwork_ && artwork_->id == *state.artwork_id) {
            // Same picture: other bytes under the same id are ignored and nothing is encoded.
        } else if (artwork_jpeg && artwork_jpeg->size() <= MAX_ARTWORK_BYTES) {
            artwork_ = Artwork{*state.artwork_id, util::base64_encode(*artwork_jpeg)};
        } else {
            // A new id without a usable picture must not leave the old picture in place.
            artwork_.reset();
        }
        if (!artwork_) {
            state.artwork_id.reset();
        }
    }
    // Compared member by member: NaN in a time or the volume differs from itself, so such a
    // state counts as changed every time.
    if (*state_.borrow() == state) {
        return;
    }
    state_.send(std::move(state));
}

std::optional<Artwork> MediaHub::artwork() const {
    std::lock_guard lock(artwork_mutex_);
    return artwork_;
}

void MediaHub::command(proto::MediaCommand command) {
    if (auto* set = std::get_if<proto::MediaCommand::SetVolume>(&command.v)) {
        // Checked ahead of the clamp, which would let NaN through; 1.7 becomes 1.0, while infinity
        // is dropped rather than clamped.
        if (!std::isfinite(set->value)) {
            return;
        }
        set->value = std::clamp(set->value, 0.0f, 1.0f);
    }
    platform_->command(command);
}

runtime::WatchReceiver<proto::MediaState> MediaHub::subscribe() {
    return state_.subscribe();
}

}  // namespace vesk::agent
