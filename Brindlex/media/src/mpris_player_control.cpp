/*
 * Polls the media players on the session bus and reports one of them as now playing. start
 * subscribes to the players' changes, sets a repeating timer and polls at once; a poll picks a
 * player, notes it in active_, brings artwork_ up to date and passes the result to onUpdate.
 * command goes to the player in active_, so it acts on the one last reported, and polls again
 * shortly after. The callbacks hold the object weakly, except for that last poll, and onUpdate may
 * be empty.
 */
#include <brindlex/media/mpris_player_control.hpp>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace brindlex {

namespace {

// A missing time becomes zero, not an absent value, so updates built here carry a duration and a
// position in every case.
std::chrono::duration<double> seconds(const std::optional<std::chrono::microseconds>& time) {
    return time ? std::chrono::duration<double>(*time) : std::chrono::duration<double>::zero();
}

// "A" and "B" give "A, B". The separator depends on the text so far, so an empty first piece adds
// nothing: "" and "B" give "B".
std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const auto& piece : texts) {
        text += (text.empty() ? "" : ", ") + piece;
    }
    return text;
}

// The player's desktop entry, which the workspace names; else its bus name without the prefix and
// without the instance suffix of a second copy ("mpv.instance4242" is "mpv").
std::string identifier(const std::string& name, const MediaPlayerState& state) {
    if (state.desktopEntry && !state.desktopEntry->empty()) {
        return *state.desktopEntry;
    }
    std::string id = name.substr(std::min(name.size(), MediaPlayers::namePrefix.size()));
    if (const auto instance = id.find(".instance"); instance != std::string::npos) {
        id.erase(instance);
    }
    return id;
}

// The moment is taken at once after the answer, whose position the players' client reckons to the
// moment it is asked.
NowPlayingUpdate updateOf(const std::string& name, const MediaPlayerState& state) {
    // Missing texts become empty here; NowPlaying::record turns empty ones back into absent ones.
    return {.title = state.title.value_or(""),
            .artist = joined(state.artists),
            .album = state.album.value_or(""),
            .playing = state.status == "Playing",
            .bundleIdentifier = identifier(name, state),
            .duration = seconds(state.length),
            .elapsed = seconds(state.position),
            .elapsedAt = std::chrono::system_clock::now()};
}

}  // namespace

std::shared_ptr<MprisPlayerControl> MprisPlayerControl::create(Dependencies dependencies) {
    return std::shared_ptr<MprisPlayerControl>(new MprisPlayerControl(std::move(dependencies)));
}

void MprisPlayerControl::start() {
    dependencies_.players.observe([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->poll();
        }
    });
    scheduleTimer();
    poll();
}

// Each turn queues the next, and the chain ends by itself once the object is gone.
void MprisPlayerControl::scheduleTimer() {
    dependencies_.main.after(pollInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->poll();
            self->scheduleTimer();
        }
    });
}

// The order of choice is spotify unless stopped, then the first other player that is playing, then
// the first that is paused. A paused spotify therefore wins over another player that is playing;
// without spotify, a paused "a" listed before a playing "b" loses to b.
void MprisPlayerControl::poll() {
    auto& players = dependencies_.players;
    const auto names = players.names();
    const auto answering = [&](const std::string& name) {
        auto state = players.state(name);
        return state && state->status != "Stopped" ? state : std::nullopt;
    };
    std::optional<std::pair<std::string, MediaPlayerState>> answer;
    if (std::find(names.begin(), names.end(), spotify) != names.end()) {
        if (auto state = answering(std::string(spotify))) {
            answer.emplace(spotify, std::move(*state));
        }
    }
    if (!answer) {
        std::optional<std::pair<std::string, MediaPlayerState>> paused;
        for (const auto& name : names) {
            if (name == spotify) {
                continue;
            }
            auto state = answering(name);
            if (state && state->status == "Playing") {
                answer.emplace(name, std::move(*state));
                break;
            }
            if (state && state->status == "Paused" && !paused) {
                paused.emplace(name, std::move(*state));
            }
        }
        if (!answer) {
            answer = std::move(paused);
        }
    }
    if (!answer) {
        active_.reset();
        if (onUpdate) {
            onUpdate({}, std::monostate{});
        }
        return;
    }
    const auto& [name, state] = *answer;
    active_ = name;
    auto update = updateOf(name, state);
    updateArtwork(state.artUrl);
    if (onUpdate) {
        onUpdate(update, artwork_);
    }
}

// A picture is asked for once per address (the fetcher keeps what came); until an https picture
// has come, the one before stays. An address of no picture the app fetches clears it.
void MprisPlayerControl::updateArtwork(const std::optional<std::string>& url) {
    if (!url) {
        artwork_ = std::monostate{};
        return;
    }
    // Stays empty while the address is the same as at the last request, which already left a
    // callback; otherwise repeated polls would add one more each while the picture loads.
    std::function<void()> arrived;
    if (artworkURL_ != *url) {
        arrived = [weak = weak_from_this(), url = *url, &main = dependencies_.main] {
            main.async([weak, url] {
                const auto self = weak.lock();
                if (self && self->artworkURL_ == url) {
                    self->poll();
                }
            });
        };
    }
    artworkURL_ = *url;
    auto found = dependencies_.artwork->find(*url, std::move(arrived));
    if (found.pending) {
        return;
    }
    // Comparing the bytes lets an unchanged picture keep its id and buffer, so it isn't hashed
    // again on each poll.
    if (!found.picture) {
        artwork_ = std::monostate{};
    } else if (const auto* shown = std::get_if<ArtworkPicture>(&artwork_);
               shown == nullptr || *shown->bytes != *found.picture) {
        artwork_ = artworkPicture(std::move(*found.picture));
    }
}

void MprisPlayerControl::command(TrackCommand command) {
    const std::string_view method = command == TrackCommand::playPause ? "PlayPause"
                                    : command == TrackCommand::next    ? "Next"
                                                                       : "Previous";
    // Before the first poll, or when it found no player to show, active_ is empty: spotify is then
    // tried, else the first name on the bus, and with no player at all the command is dropped.
    auto target = active_;
    if (!target) {
        const auto names = dependencies_.players.names();
        if (std::find(names.begin(), names.end(), spotify) != names.end()) {
            target = std::string(spotify);
        } else if (!names.empty()) {
            target = names.front();
        }
    }
    if (!target) {
        return;
    }
    dependencies_.players.call(*target, method);
    // Holds the object: the answer to the command is worth a poll.
    dependencies_.main.after(pollAfterCommand, [self = shared_from_this()] { self->poll(); });
}

}  // namespace brindlex
