#include <brindlex/media/now_playing.hpp>

#include <chrono>
#include <cstring>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/media/artwork.hpp>
#include <vesk/util/base64.hpp>

namespace brindlex {

namespace {

using Json = nlohmann::json;

// A parsed JSON value as the payload keeps it.
Json toJson(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double:
            return value.toDouble();
        case QJsonValue::String:
            return value.toString().toStdString();
        case QJsonValue::Array: {
            Json array = Json::array();
            for (const auto& element : value.toArray()) {
                array.push_back(toJson(element));
            }
            return array;
        }
        case QJsonValue::Object: {
            Json object = Json::object();
            const QJsonObject members = value.toObject();
            for (auto it = members.begin(); it != members.end(); ++it) {
                object[it.key().toStdString()] = toJson(it.value());
            }
            return object;
        }
        default:
            return nullptr;
    }
}

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& payload, const char* name) {
    const Json* value = member(payload, name);
    return value != nullptr && value->is_string() ? std::optional(value->get<std::string>())
                                                  : std::nullopt;
}

std::optional<double> number(const Json& payload, const char* name) {
    const Json* value = member(payload, name);
    return value != nullptr && value->is_number() ? std::optional(value->get<double>())
                                                  : std::nullopt;
}

std::optional<std::chrono::duration<double>> secondsOf(const Json& payload, const char* name) {
    const auto value = number(payload, name);
    return value ? std::optional(std::chrono::duration<double>(*value)) : std::nullopt;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

// Digits of a fixed count at `at`, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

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

std::optional<std::uint64_t> timestampMilliseconds(std::string_view text) {
    using namespace std::chrono;
    // yyyy-MM-ddTHH:mm:ss, then Z or ±HH:mm.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    const std::string_view zone = text.substr(19);
    int offsetMinutes = 0;
    if (zone != "Z") {
        const auto offsetHours = digits(zone, 1, 2);
        const auto offsetRest = digits(zone, 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
            !offsetHours || !offsetRest || *offsetHours > 23 || *offsetRest > 59) {
            return std::nullopt;
        }
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (*offsetHours * 60 + *offsetRest);
    }
    const auto moment =
        sys_days(date) + hours(*hour) + minutes(*minute - offsetMinutes) + seconds(*second);
    const auto ms = duration_cast<milliseconds>(moment.time_since_epoch()).count();
    if (ms < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(ms);
}

void NowPlaying::consume(std::string_view chunk, const std::function<void()>& accepted) {
    if (chunk.empty()) {
        return;
    }
    lineBuffer_.append(chunk);
    if (lineBuffer_.size() > lineLimit) {
        lineBuffer_.clear();
        scanned_ = 0;
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const void* found =
            std::memchr(lineBuffer_.data() + scanned_, '\n', lineBuffer_.size() - scanned_);
        if (found == nullptr) {
            break;
        }
        const auto end =
            static_cast<std::size_t>(static_cast<const char*>(found) - lineBuffer_.data());
        if (handleLine(std::string_view(lineBuffer_).substr(start, end - start))) {
            accepted();
        }
        start = end + 1;
        scanned_ = start;
    }
    lineBuffer_.erase(0, start);
    scanned_ = lineBuffer_.size();
}

// Lines are parsed by Qt, which reads the long artwork strings ten times faster than nlohmann's
// lexer, refuses invalid UTF-8 and gives up on JSON nested over 1024 deep.
bool NowPlaying::handleLine(std::string_view line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    const QJsonValue payload = object.value(QLatin1String("payload"));
    if (!payload.isObject()) {
        return false;
    }
    const QJsonValue diff = object.value(QLatin1String("diff"));
    Json members = toJson(payload);
    if (diff.isBool() && diff.toBool()) {
        // A diff without the artwork leaves it as it was: no need to decode and hash it again.
        const bool artworkChanged = members.contains("artworkData") ||
                                    members.contains("artworkURL") || !artworkFromPayload_;
        for (auto& [key, value] : members.items()) {
            if (value.is_null()) {
                payload_.erase(key);
            } else {
                payload_[key] = std::move(value);
            }
        }
        readMembers(members);
        if (!artworkChanged) {
            return true;
        }
    } else {
        payload_ = std::move(members);
        playing_ = {};
        readMembers(payload_);
    }
    updateArtwork();
    return true;
}

// A member of the wrong type reads as absent, as does one a diff removed.
void NowPlaying::readMembers(const Json& members) {
    const auto named = [&](const char* name) { return members.contains(name); };
    for (const auto& [name, field] : {std::pair{"title", &NowPlayingUpdate::title},
                                      std::pair{"artist", &NowPlayingUpdate::artist},
                                      std::pair{"album", &NowPlayingUpdate::album}}) {
        if (named(name)) {
            playing_.*field = text(payload_, name);
        }
    }
    if (named("playing")) {
        const Json* playing = member(payload_, "playing");
        playing_.playing = playing != nullptr && playing->is_boolean() && playing->get<bool>();
    }
    if (named("parentApplicationBundleIdentifier") || named("bundleIdentifier")) {
        const auto parent = text(payload_, "parentApplicationBundleIdentifier");
        playing_.bundleIdentifier = parent ? parent : text(payload_, "bundleIdentifier");
    }
    if (named("duration")) {
        playing_.duration = secondsOf(payload_, "duration");
    }
    if (named("elapsedTime")) {
        playing_.elapsed = secondsOf(payload_, "elapsedTime");
    }
    if (named("timestamp")) {
        const auto timestamp = text(payload_, "timestamp");
        const auto ms = timestamp ? timestampMilliseconds(*timestamp) : std::nullopt;
        playing_.elapsedAt = ms ? std::optional(std::chrono::system_clock::time_point(
                                      std::chrono::milliseconds(*ms)))
                                : std::nullopt;
    }
}

void NowPlaying::replace(NowPlayingUpdate update, const std::optional<veskcore::Bytes>& artwork) {
    payload_ = Json::object();
    playing_ = std::move(update);
    artworkFromPayload_ = false;
    awaiting_.reset();
    if (artwork) {
        setArtwork(*artwork);
    } else {
        clearArtwork();
    }
}

void NowPlaying::updateArtwork() {
    artworkFromPayload_ = true;
    awaiting_.reset();
    if (const Json* data = member(payload_, "artworkData")) {
        const auto bytes = data->is_string()
                               ? vesk::util::base64_decode(data->get_ref<const std::string&>())
                               : std::nullopt;
        if (bytes) {
            setArtwork(*bytes);
        } else {
            clearArtwork();
        }
        return;
    }
    const auto url = text(payload_, "artworkURL");
    if (!url || !addresses_.fetcher) {
        clearArtwork();
        return;
    }
    std::function<void()> arrived;
    if (addresses_.arrived) {
        arrived = [arrived = addresses_.arrived, url = *url] { arrived(url); };
    }
    auto found = addresses_.fetcher->find(*url, std::move(arrived));
    if (found.pending) {
        // No picture rather than the last track's while this one's comes.
        awaiting_ = *url;
        clearArtwork();
    } else if (found.picture) {
        setArtwork(*found.picture);
    } else {
        clearArtwork();
    }
}

bool NowPlaying::artworkArrived(const std::string& url) {
    if (awaiting_ != url) {
        return false;
    }
    updateArtwork();
    return artworkJPEG_.has_value();
}

void NowPlaying::setArtwork(std::span<const std::uint8_t> bytes) {
    auto id = artworkIdentifier(bytes);
    if (id == artworkID_) {
        return;
    }
    artworkID_ = id;
    artworkJPEG_.reset();
    if (thumbnails_) {
        thumbnails_(std::move(id), veskcore::Bytes(bytes.begin(), bytes.end()));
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
