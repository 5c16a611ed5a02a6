/*
 * Turns a stream of newline-ended JSON objects into the current playing state and artwork. Chunks
 * may break anywhere: consume joins them, cuts out whole lines and passes each to handleLine,
 * which merges it into payload_ and derives playing_ and artwork_ from the result. payload_
 * outlives the line because a later diff names only what changed. The callback gets the whole
 * state after each accepted line, while a rejected one leaves the state as it was. Between two
 * streams, reset keeps the old half line and old members out of the new one.
 */
#include <brindlex/media/adapter_lines.hpp>

#include <chrono>
#include <cstring>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vesk/util/base64.hpp>

namespace brindlex {

namespace {

using Json = nlohmann::json;

// A parsed JSON value as the payload keeps it.
Json toJson(const QJsonValue& value) {
    // Every JSON number arrives as a double, so 3 is kept as 3.0. Null falls to the default branch
    // and stays a null member, which handleLine needs to see: in a diff it means removal.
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

// A member that is present but null gives a pointer to that null, not nullptr; readArtwork tells
// the two apart. The pointer is into the object and lasts only while that member does.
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

// Digits of a fixed count at `at`, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked here so that callers may ask beyond the end: the zone "Z" or "+02" then gives none
    // instead of a read out of range.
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

}  // namespace

// Gives milliseconds since 1970 in UTC, or none for any other form, including fractions of a
// second, a leap second's 60 and moments before 1970. The length test comes first because it makes
// the fixed positions up to 19 readable.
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
    // The digits alone would let month 13 or 30 February through.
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
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted below. For
        // 2024-05-01T00:30:00+02:00 the offset is 120, the minutes become 30 - 120 = -90, and the
        // sum rolls back to 22:30 on 30 April.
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

void AdapterLines::consume(std::string_view chunk, const Accepted& accepted) {
    if (chunk.empty()) {
        return;
    }
    lineBuffer_.append(chunk);
    // The limit counts all that is buffered, including whole lines that came in the same chunk;
    // beyond it everything is dropped and the callback is not called.
    if (lineBuffer_.size() > lineLimit) {
        lineBuffer_.clear();
        scanned_ = 0;
        return;
    }
    std::size_t start = 0;
    for (;;) {
        // The search resumes at scanned_, so a long line arriving in many chunks is not searched
        // again from its start. With "ab" held and "c\nd" arriving, it starts at 2, finds the
        // newline at 3, hands over "abc" and leaves "d" with scanned_ at 1.
        const void* found =
            std::memchr(lineBuffer_.data() + scanned_, '\n', lineBuffer_.size() - scanned_);
        if (found == nullptr) {
            break;
        }
        const auto end =
            static_cast<std::size_t>(static_cast<const char*>(found) - lineBuffer_.data());
        if (handleLine(std::string_view(lineBuffer_).substr(start, end - start))) {
            // Runs in the middle of the loop, whose positions point into lineBuffer_, so the
            // callback must not call consume or reset on this object.
            accepted(playing_, artwork_);
        }
        start = end + 1;
        scanned_ = start;
    }
    // Erased once after the loop, not per line, so the unfinished rest is moved only once per
    // chunk.
    lineBuffer_.erase(0, start);
    scanned_ = lineBuffer_.size();
}

// Lines are parsed by Qt, which reads the long artwork strings ten times faster than nlohmann's
// lexer, refuses invalid UTF-8 and gives up on JSON nested over 1024 deep.
bool AdapterLines::handleLine(std::string_view line) {
    QJsonParseError error{};
    // The bytes are borrowed from lineBuffer_, not copied, so the buffer must not change during
    // the parse.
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
        const bool artworkChanged =
            members.contains("artworkData") || members.contains("artworkURL");
        for (auto& [key, value] : members.items()) {
            if (value.is_null()) {
                payload_.erase(key);
            } else {
                // The value is moved out of members, which from here on serves readMembers only
                // for its names; the values are read from payload_.
                payload_[key] = std::move(value);
            }
        }
        readMembers(members);
        if (!artworkChanged) {
            return true;
        }
    } else {
        payload_ = std::move(members);
        // readMembers writes only the members named, so without this a title missing from a full
        // payload would survive from the one before.
        playing_ = {};
        readMembers(payload_);
    }
    readArtwork();
    return true;
}

// A member of the wrong type reads as absent, as does one a diff removed.
void AdapterLines::readMembers(const Json& members) {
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
    // Either name changing decides anew from both merged values: when a diff removes the parent,
    // the player's own identifier, kept from an earlier line, takes over.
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

void AdapterLines::readArtwork() {
    // Picture data, when present, decides alone: if it is null, no string or not decodable, there
    // is no artwork and the address is not tried.
    if (const Json* data = member(payload_, "artworkData")) {
        auto bytes = data->is_string()
                         ? vesk::util::base64_decode(data->get_ref<const std::string&>())
                         : std::nullopt;
        if (bytes) {
            artwork_ = artworkPicture(std::move(*bytes));
        } else {
            artwork_ = std::monostate{};
        }
        return;
    }
    if (auto url = text(payload_, "artworkURL")) {
        artwork_ = ArtworkAddress{std::move(*url)};
    } else {
        artwork_ = std::monostate{};
    }
}

void AdapterLines::reset() {
    lineBuffer_.clear();
    scanned_ = 0;
    payload_ = Json::object();
    playing_ = {};
    artwork_ = std::monostate{};
}

}  // namespace brindlex
