/*
 * Follows the adapter's output from raw chunks to the media state that is published. Feed passes
 * text to AdapterLines, which cuts it into lines and merges diffs into the payload it keeps, then
 * hands each resulting update to NowPlaying, which holds the current track and artwork and turns
 * them into a record. Both keep state between calls, so the order of lines within a test matters.
 * Other tests call the helpers for application names and timestamps directly.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/media/adapter_lines.hpp>
#include <brindlex/media/artwork.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <vesk/util/base64.hpp>

namespace brindlex {
namespace {

using veskcore::Bytes;
using veskcore::MediaStateRecord;
using veskcore::PlaybackRecord;

// An encoded picture of one flat colour. Tests depend on its size and on its bytes, which differ
// between sizes and so make different artworks.
Bytes picture(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(encoded.begin(), encoded.end());
}

Bytes bytesOf(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

QImage decoded(const Bytes& jpeg) {
    return QImage::fromData(
        QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size())),
        "JPEG");
}

// The diff member is written only when true, so a whole line is one without it. The newline
// matters: text is not read as a line until it comes.
std::string line(const nlohmann::json& payload, bool diff = false) {
    nlohmann::json object{{"payload", payload}};
    if (diff) {
        object["diff"] = true;
    }
    return object.dump() + "\n";
}

// Feeds the adapter's output to its lines, as the adapter's source does, hands each line's update
// to a NowPlaying, as the monitor does, and keeps the state published after each. Unless the test
// gives its own, each artwork's thumbnail is made by the picture reader before the line is
// published.
class Feed {
  public:
    // The default maker captures `this` and calls back into nowPlaying, so it must not run before
    // that member is built. A Feed must not be copied or moved either, or the maker would still
    // point at the old one.
    explicit Feed(ApplicationNames applications = {}, ThumbnailMaker thumbnails = {})
        : nowPlaying(
              std::move(applications), {},
              thumbnails ? std::move(thumbnails) : [this](std::string id, Bytes picture) {
                  nowPlaying.thumbnailMade(id,
                                           jpegThumbnail(sharedPictureReader(), std::move(picture),
                                                         NowPlaying::artworkSide));
              }) {}

    void operator()(std::string_view chunk) {
        // The callback runs once for each line that yields an update, so one chunk can publish
        // nothing or several states. Volume 0.5 and not muted are fixed here, which is why the
        // expected records below end with them.
        lines.consume(chunk, [&](const NowPlayingUpdate& playing, const Artwork& artwork) {
            nowPlaying.take(playing, artwork);
            published.push_back(nowPlaying.record(0.5f, false));
        });
    }
    // Before anything is published this gives an empty record, so a test that must tell silence
    // from an empty state checks the size of `published`.
    MediaStateRecord last() const {
        return published.empty() ? MediaStateRecord{} : published.back();
    }

    AdapterLines lines;
    NowPlaying nowPlaying;
    std::vector<MediaStateRecord> published;
};

const nlohmann::json song = {
    {"title", "Song"},
    {"artist", "Artist"},
    {"album", "Album"},
    {"playing", true},
    {"duration", 215.5},
    {"elapsedTime", 12.25},
    {"timestamp", "2024-05-01T12:00:00Z"},
    {"bundleIdentifier", "org.mpris.vlc"},
};

TEST(NowPlaying, MapsAWholePayloadToTheState) {
    Feed feed;
    feed(line(song));
    ASSERT_EQ(feed.published.size(), 1u);
    // The source name is the last piece of org.mpris.vlc, capitalized, and the timestamp, noon
    // UTC, becomes milliseconds since 1970. The nullopt is the artwork id, as the payload carries
    // no picture.
    const MediaStateRecord expected{
        PlaybackRecord::playing, "Song",       "Artist", "Album", "Vlc", 215.5, 12.25,
        1714564800000u,          std::nullopt, 0.5f,     false};
    EXPECT_EQ(feed.last(), expected);
}

TEST(NowPlaying, SplitsTheOutputIntoLines) {
    Feed feed;
    const std::string first = line({{"title", "One"}});
    feed(first.substr(0, 10));
    EXPECT_TRUE(feed.published.empty());
    feed(first.substr(10));
    ASSERT_EQ(feed.published.size(), 1u);

    // Two lines end in this chunk and a third begins; its start is kept and completed by the next
    // call.
    feed(line({{"title", "Two"}}) + line({{"title", "Three"}}) + "{\"payload\":");
    ASSERT_EQ(feed.published.size(), 3u);
    EXPECT_EQ(feed.published[1].title, "Two");
    EXPECT_EQ(feed.published[2].title, "Three");
    feed("{\"title\":\"Four\"}}\n");
    EXPECT_EQ(feed.last().title, "Four");

    for (const char* ignored : {"\n", "plain text\n", "", "{\"diff\":true}\n"}) {
        feed(ignored);
    }
    EXPECT_EQ(feed.published.size(), 4u);
}

TEST(NowPlaying, MergesDiffLinesOneLevelDeep) {
    Feed feed;
    feed(line({{"title", "Song"}, {"playing", true}, {"extra", {{"a", 1}, {"b", 2}}}}));
    feed(line({{"elapsedTime", 30}}, true));
    EXPECT_EQ(feed.last().title, "Song");
    EXPECT_EQ(feed.last().elapsedS, 30.0);
    EXPECT_EQ(feed.last().playback, PlaybackRecord::playing);

    // A null removes the member. `playing` is still true in the merged payload, but without a
    // title no playback is reported. The elapsed time from the diff before stays, so diffs add up.
    feed(line({{"title", nullptr}, {"extra", {{"a", 3}}}}, true));
    EXPECT_EQ(feed.last().title, std::nullopt);
    EXPECT_EQ(feed.last().playback, std::nullopt);
    EXPECT_EQ(feed.last().elapsedS, 30.0);

    // A whole line replaces everything.
    feed(line({{"title", "Other"}}));
    EXPECT_EQ(feed.last().elapsedS, std::nullopt);
}

TEST(NowPlaying, ReadsMembersOfTheWrongTypeAsAbsent) {
    struct Case {
        nlohmann::json payload;
        MediaStateRecord expected;
    };
    const auto state = [](std::optional<PlaybackRecord> playback, std::optional<std::string> title,
                          std::optional<double> duration) {
        return MediaStateRecord{playback,     title,    std::nullopt, std::nullopt,
                                std::nullopt, duration, std::nullopt, std::nullopt,
                                std::nullopt, 0.5f,     false};
    };
    // An empty or numeric title counts as none and takes the playback with it. With a title, a
    // `playing` that is not the boolean true means paused, even 1 or "yes". A whole number is a
    // valid duration, 215 giving 215.0, but a string or a boolean is not.
    const Case cases[] = {
        {{{"title", ""}, {"playing", true}}, state(std::nullopt, std::nullopt, std::nullopt)},
        {{{"title", 7}, {"playing", true}}, state(std::nullopt, std::nullopt, std::nullopt)},
        {{{"title", "T"}, {"playing", "yes"}}, state(PlaybackRecord::paused, "T", std::nullopt)},
        {{{"title", "T"}, {"playing", 1}}, state(PlaybackRecord::paused, "T", std::nullopt)},
        {{{"title", "T"}, {"playing", false}}, state(PlaybackRecord::paused, "T", std::nullopt)},
        {{{"title", "T"}, {"duration", 215}}, state(PlaybackRecord::paused, "T", 215.0)},
        {{{"title", "T"}, {"duration", "215"}}, state(PlaybackRecord::paused, "T", std::nullopt)},
        {{{"title", "T"}, {"duration", true}}, state(PlaybackRecord::paused, "T", std::nullopt)},
        {{{"artist", ""}, {"album", ""}, {"timestamp", 5}},
         state(std::nullopt, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed(line(c.payload));
        EXPECT_EQ(feed.last(), c.expected) << c.payload.dump();
    }
}

TEST(NowPlaying, NamesTheSourceAppByItsParentFirst) {
    // Knows a single application. Its name holds ".app" twice, to show that both are removed and
    // not just the one at the end.
    Feed feed([](std::string_view id) -> std::optional<std::string> {
        if (id == "org.gnome.Lollypop") {
            return "Lollypop.app Player.app";
        }
        return std::nullopt;
    });
    feed(line({{"bundleIdentifier", "firefox"},
               {"parentApplicationBundleIdentifier", "org.gnome.Lollypop"}}));
    EXPECT_EQ(feed.last().sourceApp, "Lollypop Player");
    // A parent of the wrong type is skipped, and the lookup does not know the other identifier, so
    // its last piece gives the name.
    feed(line(
        {{"bundleIdentifier", "com.spotify.client"}, {"parentApplicationBundleIdentifier", 3}}));
    EXPECT_EQ(feed.last().sourceApp, "Client");
    feed(line({{"bundleIdentifier", "."}}));
    EXPECT_EQ(feed.last().sourceApp, std::nullopt);
}

TEST(AppDisplayName, CapitalizesTheLastPieceWithoutAWorkspaceName) {
    // Capitalizing lowers the rest of a word, so FIREFOX gives Firefox. A space starts a new word
    // but a hyphen does not, dots at the end are skipped, and letters outside ASCII are raised
    // too. With no piece left there is no name.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"com.spotify.client", "Client"},
        {"mpv", "Mpv"},
        {"org.mozilla.FIREFOX", "Firefox"},
        {"google-chrome", "Google-chrome"},
        {"org.example.élan vital..", "Élan Vital"},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, name] : cases) {
        EXPECT_EQ(appDisplayName(id, {}), name) << id;
    }
}

TEST(AppDisplayName, TakesTheWorkspacesNameOfAnInstalledApplication) {
    const FakeWorkspace workspace(
        {{"io.mpv.Mpv",
          {"file:///usr/share/applications/io.mpv.Mpv.desktop", "mpv.app Media.app", {}}}});
    const auto names = workspaceApplicationNames(workspace);
    // A name from the workspace loses ".app" but keeps its small first letter; the other
    // application is not installed, so the last piece of its identifier is used.
    EXPECT_EQ(appDisplayName("io.mpv.Mpv", names), "mpv Media");
    EXPECT_EQ(appDisplayName("org.gnome.Lollypop", names), "Lollypop");
}

TEST(NowPlaying, EncodesAnArtworkOnceAndShrinksIt) {
    Feed feed;
    const auto wide = picture(1200, 600);
    auto payload = song;
    payload["artworkData"] = vesk::util::base64_encode(wide);
    feed(line(payload));
    ASSERT_TRUE(feed.nowPlaying.artworkJPEG());
    // The identifier comes from the picture as it was sent, not from the JPEG made of it. In that
    // JPEG the longer side is brought to 300, a quarter of 1200, and the other follows: 600
    // becomes 150.
    EXPECT_EQ(feed.last().artworkId, artworkIdentifier(wide));
    EXPECT_EQ(decoded(*feed.nowPlaying.artworkJPEG()).size(), QSize(300, 150));

    // The same picture again, whole or untouched by a diff: the JPEG is the one made before.
    const auto* encoded = feed.nowPlaying.artworkJPEG()->data();
    feed(line(payload));
    feed(line({{"elapsedTime", 40}}, true));
    EXPECT_EQ(feed.nowPlaying.artworkJPEG()->data(), encoded);
    EXPECT_EQ(feed.last().artworkId, artworkIdentifier(wide));

    // Small pictures keep their size.
    const auto small = picture(200, 100, "JPEG");
    feed(line({{"artworkData", vesk::util::base64_encode(small)}}, true));
    EXPECT_EQ(decoded(*feed.nowPlaying.artworkJPEG()).size(), QSize(200, 100));

    // A whole line without it clears it.
    feed(line(song));
    EXPECT_FALSE(feed.nowPlaying.artworkJPEG());
    EXPECT_EQ(feed.last().artworkId, std::nullopt);
}

TEST(NowPlaying, GivesNoArtworkForBadArtworkData) {
    const auto valid = vesk::util::base64_encode(picture(40, 40));
    std::string urlSafe = valid;
    for (char& c : urlSafe) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    const std::string junk = vesk::util::base64_encode(Bytes{'n', 'o', ' ', 'p', 'i', 'c'});
    // The first four are damaged base64: a line break or a space inside, the other alphabet, and a
    // missing last character. The narrow pictures fail in shrinking: 1 x 4000 brought to a longer
    // side of 300 leaves 300 / 4000 = 0.075 pixels of width.
    const std::string bad[] = {
        valid.substr(0, 20) + "\n" + valid.substr(20),
        valid.substr(0, 20) + " " + valid.substr(20),
        urlSafe,
        valid.substr(0, valid.size() - 1),
        vesk::util::base64_encode(picture(1, 20000)),  // a side rounds to 0 pixels
        vesk::util::base64_encode(picture(1, 4000)),   // so here, within the largest
        junk,                                          // no picture
        // Declaring more than an artwork ever needs, refused from the header: a few hundred
        // bytes that would take gigabytes, and a side one pixel too long.
        vesk::util::base64_encode(bytesOf(jpegDeclaring({40000, 40000}, true))),
        vesk::util::base64_encode(picture(largestArtworkSide + 1, 8, "JPEG")),
        // What the header cannot tell, the reader's limits end: 512 MiB of an SVG's comment, and
        // 20,000 scans over a JPEG's every block.
        vesk::util::base64_encode(bytesOf(compressedSvgWithComment(512u << 20))),
        vesk::util::base64_encode(bytesOf(progressiveJpeg({4096, 4096}, 1, 20000))),
    };
    for (const auto& data : bad) {
        Feed feed;
        // The title goes along to show that bad artwork costs the picture, not the update.
        feed(line({{"title", "T"}, {"artworkData", data}}));
        ASSERT_EQ(feed.published.size(), 1u);
        EXPECT_EQ(feed.last().artworkId, std::nullopt) << data.substr(0, 40);
    }
    ASSERT_NE(urlSafe, valid);  // else the case above shows nothing
}

TEST(NowPlaying, ShowsTheTitleWhileTheArtworksThumbnailIsBeingMade) {
    std::vector<std::pair<std::string, Bytes>> asked;
    // This maker only notes what is asked, leaving the test to decide when the thumbnail arrives.
    // `asked` is captured by reference and has to outlive the feed.
    Feed feed({}, [&](std::string id, Bytes bytes) {
        asked.emplace_back(std::move(id), std::move(bytes));
    });
    NowPlaying& nowPlaying = feed.nowPlaying;
    const auto state = [&] { return nowPlaying.record(0.5f, false); };
    const auto cover = picture(40, 40);
    const auto next = picture(50, 50);
    const auto jpeg = picture(30, 30, "JPEG");

    feed(line({{"title", "A"}, {"artworkData", vesk::util::base64_encode(cover)}}));
    // The merged payload still holds the cover, but its thumbnail is already on order, so no
    // second request may follow. Until the JPEG is there, no artwork id is given out.
    feed(line({{"title", "B"}}, true));
    ASSERT_EQ(feed.published.size(), 2u);
    EXPECT_EQ(state().title, "B");
    EXPECT_EQ(state().artworkId, std::nullopt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::pair(artworkIdentifier(cover), cover));

    EXPECT_TRUE(nowPlaying.thumbnailMade(asked[0].first, jpeg));
    EXPECT_EQ(state().artworkId, artworkIdentifier(cover));
    EXPECT_EQ(nowPlaying.artworkJPEG(), jpeg);

    // A thumbnail that comes after its artwork was replaced, or a picture that made none, changes
    // nothing.
    feed(line({{"artworkData", vesk::util::base64_encode(next)}}, true));
    ASSERT_EQ(feed.published.size(), 3u);
    EXPECT_EQ(state().artworkId, std::nullopt);
    // asked[0] is the replaced cover, whose identifier no longer matches; asked[1] is the current
    // picture, but it comes without a thumbnail.
    EXPECT_FALSE(nowPlaying.thumbnailMade(asked[0].first, jpeg));
    EXPECT_FALSE(nowPlaying.thumbnailMade(asked[1].first, std::nullopt));
    EXPECT_EQ(state().artworkId, std::nullopt);
    EXPECT_EQ(state().title, "B");
}

TEST(NowPlaying, IgnoresLinesThatAreNoPayloadObject) {
    Feed feed;
    feed(line({{"title", "Kept"}}));
    // The length 8 is given because the text holds a zero byte, at which a plain literal would
    // end. The run of 100,000 brackets is nested deeply enough to exhaust the stack of a recursive
    // reader.
    const std::string ignored[] = {
        std::string("\xff\xfe\x00\x01junk", 8) + "\n",
        "[1,2,3]\n",
        "{\"payload\":[1]}\n",
        "{\"payload\":\"text\"}\n",
        "{\"payload\":null,\"diff\":true}\n",
        std::string(100000, '[') + "\n",
        "{\"payload\":{\"title\":\"\xc3\x28\"}}\n",  // not UTF-8
    };
    for (const auto& text : ignored) {
        feed(text);
    }
    EXPECT_EQ(feed.published.size(), 1u);
    EXPECT_EQ(feed.last().title, "Kept");
}

TEST(NowPlaying, DropsOutputThatOutgrowsTheLineLimit) {
    Feed feed;
    const std::string block(65536, 'x');
    // Counting from 0 up to and including the limit sends more than the limit, with no newline: if
    // it were 131072, three blocks would go out, 196608 characters.
    for (std::size_t sent = 0; sent <= AdapterLines::lineLimit; sent += block.size()) {
        feed(block);
    }
    // The tail still belongs to the dropped line and goes with it; reading starts again after its
    // newline, within the same chunk.
    feed("tail of the long line\n" + line({{"title", "After"}}));
    ASSERT_EQ(feed.published.size(), 1u);
    EXPECT_EQ(feed.last().title, "After");
}

// What the player control found, then the adapter's line: the line says what the adapter's own
// lines left, whole, and names no artwork.
TEST(NowPlaying, TakesTheArtworkFromTheLatestSource) {
    Feed feed;
    // Given straight to NowPlaying, so the adapter's lines know nothing of it. The diff below is
    // merged into their own empty payload, which is why the title is gone afterwards.
    feed.nowPlaying.take({.title = "From a player",
                          .artist = std::nullopt,
                          .album = std::nullopt,
                          .playing = false,
                          .bundleIdentifier = std::nullopt,
                          .duration = std::nullopt,
                          .elapsed = std::nullopt,
                          .elapsedAt = std::nullopt},
                         artworkPicture(picture(30, 30)));
    ASSERT_TRUE(feed.nowPlaying.artworkJPEG());
    feed(line({{"elapsedTime", 3}}, true));
    EXPECT_EQ(feed.last().title, std::nullopt);
    EXPECT_EQ(feed.last().elapsedS, 3.0);
    EXPECT_EQ(feed.last().artworkId, std::nullopt);
}

TEST(NowPlaying, KeepsTheArtworkButNotThePayloadWhenCleared) {
    Feed feed;
    auto payload = song;
    payload["artworkData"] = vesk::util::base64_encode(picture(20, 20));
    feed(line(payload));
    feed.nowPlaying.clearPlaying();
    // Volume and mute come from these arguments and not from the payload, so clearing does not
    // touch them.
    const auto state = feed.nowPlaying.record(std::nullopt, true);
    EXPECT_EQ(state.title, std::nullopt);
    EXPECT_EQ(state.sourceApp, std::nullopt);
    EXPECT_TRUE(state.artworkId);
    EXPECT_EQ(state.volume, std::nullopt);
    EXPECT_TRUE(state.muted);
}

TEST(TimestampMilliseconds, AcceptsDateAndTimeWithAZoneOnly) {
    // 14:30 at +02:30 and 09:00 at -03:00 are both 12:00 UTC. Moments before 1970 give no value,
    // and the zone counts in that: 00:30 at +01:00 on the first day is 23:30 the day before.
    // Fractions, a space for the T, a zone without a colon, a small z, a leading sign and
    // impossible dates or hours are refused.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"2024-05-01T12:00:00Z", 1714564800000u},
        {"2024-05-01T14:30:00+02:30", 1714564800000u},
        {"2024-05-01T09:00:00-03:00", 1714564800000u},
        {"1970-01-01T00:00:00Z", 0u},
        {"9999-12-31T23:59:59Z", 253402300799000u},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:30:00+01:00", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01T12:00:00.500Z", std::nullopt},
        {"2024-05-01 12:00:00Z", std::nullopt},
        {"2024-02-30T12:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00+0200", std::nullopt},
        {"2024-05-01T12:00:00z", std::nullopt},
        {"+2024-05-01T12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(timestampMilliseconds(text), expected) << text;
    }
}

}  // namespace
}  // namespace brindlex
