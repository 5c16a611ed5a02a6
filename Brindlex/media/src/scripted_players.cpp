/*
 * Asks the running players by AppleScript, in table order, what they play and hands the first
 * usable answer to onUpdate as JSON with the artwork held. The timer, the players' notifications,
 * a sent command and an arriving picture all lead to poll, where updates are published. poll also
 * records the active player, which command then addresses, and starts artwork downloads, whose
 * results come back over the main queue. Because callbacks take weak or shared pointers to the
 * object, it must be owned by a shared_ptr, as create arranges.
 */
#include <brindlex/media/scripted_players.hpp>

#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

#include <QString>
#include <QUrl>

namespace brindlex {

namespace {

// The fields of an answer are joined by U+001F, which no track name holds.
constexpr char separator = '\x1f';
constexpr std::string_view separatorLiteral = "\"\x1f\"";

// Empty fields are kept, so a track without an album doesn't shift the later positions; an empty
// text gives one empty field. The views point into the text, which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        // For the last field end is npos, and substr cuts the oversized length to what is left.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A decimal number, where a decimal comma counts as a point; 0 for anything else.
double number(std::string_view field) {
    std::string text(field);
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars refuses a leading plus, so it is skipped here; "+-5" keeps its plus and so ends
    // as 0.
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-') {
        ++first;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // A partly read field counts as no number: "1,234.5" becomes "1.234.5", reading stops at the
    // second point, and the result is 0. from_chars also accepts "inf" and "nan", which JSON
    // cannot hold.
    if (error != std::errc() || end != last || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

// Now, as an ISO 8601 formatter writes it by default: UTC, to the second.
std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

std::shared_ptr<ScriptedPlayers> ScriptedPlayers::create(Dependencies dependencies) {
    return std::shared_ptr<ScriptedPlayers>(new ScriptedPlayers(dependencies));
}

// The order of the fields is the contract with poll, which reads them by index: state, name,
// artist, album, duration, position, then the artwork address for players that name one.
std::string ScriptedPlayers::pollScript(const ScriptedPlayer& player) {
    const std::string u(separatorLiteral);
    std::string script = "tell application \"" + std::string(player.name) + "\"\n";
    script += "  if player state is stopped then return \"stopped\"\n";
    script += "  set t to current track\n";
    script += "  set out to (player state as string) & " + u + " & (name of t) & " + u +
              " & (artist of t) & " + u + " & (album of t) & " + u + " & (duration of t) & " + u +
              " & (player position)\n";
    script += player.namesArtwork ? "  set out to out & " + u + " & (artwork url of t)\n" : "  \n";
    script += "  return out\n";
    script += "end tell";
    return script;
}

std::string ScriptedPlayers::commandScript(const ScriptedPlayer& player, std::string_view verb) {
    return "tell application \"" + std::string(player.name) + "\" to " + std::string(verb);
}

void ScriptedPlayers::start() {
    const auto pollWhileAlive = [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->poll();
        }
    };
    dependencies_.notifications.observe("com.spotify.client.PlaybackStateChanged", pollWhileAlive);
    dependencies_.notifications.observe("com.apple.Music.playerInfo", pollWhileAlive);
    scheduleTimer();
    poll();
}

// Each delay fires once and sets the next after its poll returns, so the chain ends by itself when
// the object is gone.
void ScriptedPlayers::scheduleTimer() {
    dependencies_.main.after(pollInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->poll();
            self->scheduleTimer();
        }
    });
}

void ScriptedPlayers::poll() {
    for (const auto& player : scriptedPlayers) {
        if (!dependencies_.applications.isRunning(player.bundleIdentifier)) {
            continue;
        }
        const auto outcome = dependencies_.scripts.run(pollScript(player));
        // A failed script or a stopped player passes the turn to the next one. A paused player
        // does not: it is published with "playing" false.
        if (!outcome.text || *outcome.text == "stopped") {
            continue;
        }
        const auto answer = fields(*outcome.text);
        if (answer.size() < 6) {
            continue;
        }
        active_ = std::string(player.name);
        // Players that name artwork give the duration in milliseconds, so 215000 becomes 215
        // seconds; the others' value is kept as it is.
        nlohmann::json payload = {
            {"playing", answer[0] == "playing"},
            {"title", answer[1]},
            {"artist", answer[2]},
            {"album", answer[3]},
            {"duration", number(answer[4]) / (player.namesArtwork ? 1000.0 : 1.0)},
            {"elapsedTime", number(answer[5])},
            {"timestamp", isoNow()},
            {"bundleIdentifier", player.bundleIdentifier},
        };
        if (answer.size() >= 7) {
            const QUrl url(
                QString::fromUtf8(answer[6].data(), static_cast<qsizetype>(answer[6].size())),
                QUrl::StrictMode);
            if (url.isValid() && url.scheme() == "https") {
                fetchArtwork(std::string(answer[6]));
            } else {
                artworkData_.reset();
            }
        } else {
            artworkData_.reset();
        }
        if (onUpdate) {
            onUpdate(std::move(payload), artworkData_);
        }
        return;
    }
    // No player gave a usable answer: an empty object tells the owner so, and the next command
    // falls back to the first running player.
    active_.reset();
    if (onUpdate) {
        onUpdate(nlohmann::json::object(), std::nullopt);
    }
}

void ScriptedPlayers::command(std::string_view verb) {
    const ScriptedPlayer* target = nullptr;
    for (const auto& player : scriptedPlayers) {
        // Once a poll has found a player, only that one matches; before that, the first running
        // one in the table does.
        if (active_ ? player.name == *active_
                    : dependencies_.applications.isRunning(player.bundleIdentifier)) {
            target = &player;
            break;
        }
    }
    if (target == nullptr) {
        return;
    }
    dependencies_.scripts.run(commandScript(*target, verb));
    // Holds the object: the answer to the command is worth a poll.
    dependencies_.main.after(pollAfterCommand, [self = shared_from_this()] { self->poll(); });
}

void ScriptedPlayers::fetchArtwork(const std::string& url) {
    // poll comes here on every answer, so an unchanged address must not start another download. A
    // failed one is therefore not retried while the address stays the same.
    if (artworkURL_ == url) {
        return;
    }
    artworkURL_ = url;
    dependencies_.downloader.download(
        url, [weak = weak_from_this(), url,
              &main = dependencies_.main](std::optional<veskcore::Bytes> bytes) {
            // The member state is touched only after this hop to the main queue, whichever thread
            // the downloader answers on. The queue is captured by reference and must outlive the
            // download.
            main.async([weak, url, bytes = std::move(bytes)]() mutable {
                if (const auto self = weak.lock()) {
                    self->artworkArrived(url, std::move(bytes));
                }
            });
        });
}

void ScriptedPlayers::artworkArrived(const std::string& url, std::optional<veskcore::Bytes> bytes) {
    // An answer for an earlier address is dropped: if B was requested while A was loading, A's
    // picture must not appear on B's track.
    if (artworkURL_ != url) {
        return;
    }
    artworkData_ = std::move(bytes);
    // Publishes the picture with fresh track data. The address is normally unchanged, so
    // fetchArtwork returns at once and this does not loop.
    poll();
}

}  // namespace brindlex
