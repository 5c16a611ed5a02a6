// The media services against real desktop services of the test's own: the system volume on a
// private PulseAudio server, and the monitor with the shipped adapter following real MPRIS players
// (mpv with its MPRIS plugin) on a private session bus.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>

#include <brindlex/audio-doubles/fake_audio_outputs.hpp>
#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/desktop-doubles/fake_artwork_downloader.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/media/system_volume.hpp>
#include <brindlex/mpris-players/mpris_media_players.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::serveMainQueueUntil;
using veskcore::MediaCommandRecord;
using veskcore::MediaStateRecord;
using veskcore::PlaybackRecord;

class SystemVolumeOnPulseAudio : public testing::PulseFixture {
  protected:
    SystemVolumeOnPulseAudio() : PulseFixture("the real system volume") {}

    void SetUp() override {
        PulseFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        outputs_ = pulseOutputs(connectPulse(server_->address()));
        volume_.emplace(*outputs_, mainQueue());
        volume_->onChange = [this] {
            EXPECT_TRUE(mainQueue().isCurrent());
            ++changes_;
        };
        volume_->start();
        // The connection is made in the background; its arrival counts as a new default output.
        ASSERT_TRUE(serveMainQueueUntil([&] { return volume_->volume().has_value(); }));
        serveMainQueueUntil([&] { return changes_ > 0; }, 500ms);
        changes_ = 0;
    }

    std::unique_ptr<AudioOutputs> outputs_;
    std::optional<SystemVolume> volume_;
    int changes_ = 0;
};

TEST_F(SystemVolumeOnPulseAudio, ReportsAChangeMadeElsewhereOnTheMainThread) {
    server_->pactl({"set-sink-volume", "one", "40%"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 1; }));
    EXPECT_NEAR(volume_->volume().value_or(-1), 0.4f, 0.001);
    server_->pactl({"set-sink-mute", "one", "1"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 2; }));
    EXPECT_TRUE(volume_->muted());
}

TEST_F(SystemVolumeOnPulseAudio, FollowsANewDefaultSink) {
    server_->pactl({"load-module", "module-null-sink", "sink_name=two"});
    server_->pactl({"set-default-sink", "two"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 1; }));
    server_->pactl({"set-sink-volume", "two", "30%"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 2; }));
    EXPECT_NEAR(volume_->volume().value_or(-1), 0.3f, 0.001);
    volume_->setVolume(0.6f);
    EXPECT_THAT(server_->pactl({"get-sink-volume", "two"}), HasSubstr("60%"));
    EXPECT_THAT(server_->pactl({"get-sink-volume", "one"}), HasSubstr("100%"));
}

TEST_F(SystemVolumeOnPulseAudio, ClampsAndUnmutesOnlyAboveZero) {
    volume_->setVolume(1.7f);
    EXPECT_THAT(server_->pactl({"get-sink-volume", "one"}), HasSubstr("65536 / 100%"));
    volume_->toggleMute();
    volume_->setVolume(-0.2f);
    EXPECT_THAT(server_->pactl({"get-sink-volume", "one"}), HasSubstr("0 /   0%"));
    EXPECT_THAT(server_->pactl({"get-sink-mute", "one"}), HasSubstr("yes"));
    volume_->setVolume(0.5f);
    EXPECT_THAT(server_->pactl({"get-sink-mute", "one"}), HasSubstr("no"));
}

// A player of the test's own, for what mpv cannot be made to say: it plays one track, with the
// title, artwork address and further metadata given. Its properties are read on the main thread,
// which the test serves.
class FakePlayerRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)

  public:
    explicit FakePlayerRoot(QObject* player) : QDBusAbstractAdaptor(player) {}
    QString desktopEntry() const { return "fake"; }
};

class FakePlayerTrack : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)

  public:
    FakePlayerTrack(QObject* player, QString title, QString artUrl, QVariantMap more = {},
                    QString status = "Playing")
        : QDBusAbstractAdaptor(player),
          title_(std::move(title)),
          artUrl_(std::move(artUrl)),
          more_(std::move(more)),
          status_(std::move(status)) {}
    QString playbackStatus() const { return status_; }
    QVariantMap metadata() const {
        QVariantMap metadata = more_;
        metadata.insert("xesam:title", title_);
        metadata.insert("mpris:artUrl", artUrl_);
        return metadata;
    }
    qlonglong position() const { return 0; }

  private:
    QString title_;
    QString artUrl_;
    QVariantMap more_;
    QString status_;
};

// A player of the test's own on a connection of its own to the test's bus, which serves it on the
// main thread: one track, playing, under the names given.
class OwnPlayer {
  public:
    OwnPlayer(const std::string& address, const QString& connection, const QString& title,
              const QString& status = "Playing")
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), connection)) {
        new FakePlayerRoot(&player_);
        new FakePlayerTrack(&player_, title, QString(), {}, status);
        EXPECT_TRUE(bus_.registerObject("/org/mpris/MediaPlayer2", &player_));
    }
    ~OwnPlayer() { QDBusConnection::disconnectFromBus(bus_.name()); }
    OwnPlayer(const OwnPlayer&) = delete;
    OwnPlayer& operator=(const OwnPlayer&) = delete;

    // Takes the name, from whoever owns it when it lets others take it.
    bool take(const QString& name) {
        return bus_.interface()
                   ->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                     QDBusConnectionInterface::AllowReplacement)
                   .value() == QDBusConnectionInterface::ServiceRegistered;
    }
    // Announces a track of that title, as a player does.
    void announce(const QString& title) {
        auto changed = QDBusMessage::createSignal(
            "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged");
        changed << QString("org.mpris.MediaPlayer2.Player")
                << QVariantMap{{"Metadata", QVariantMap{{"xesam:title", title}}}} << QStringList();
        bus_.send(changed);
    }

  private:
    QDBusConnection bus_;
    QObject player_;
};

class MonitorWithMprisPlayers : public testing::PrivateBusFixture {
  protected:
    MonitorWithMprisPlayers()
        : PrivateBusFixture("test", "the adapter", {testing::mprisPlayerMissing()}) {}

    void SetUp() override {
        PrivateBusFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!SpawnProcessRunner()
                 .run(Command{"/usr/bin/perl", {"-MNet::DBus", "-e", "1"}, {}, {}}, {10s, 2s})
                 .status.success()) {
            GTEST_SKIP() << "Net::DBus (Debian's package libnet-dbus-perl) is not installed";
        }
        busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        // Where the adapter's stream names the player it follows for its send commands, as in a
        // desktop session.
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", folder_.path().string());
        testing::writeSong(folder_.path() / "first.wav", "First Song", "Band", 60);
        testing::writeSong(folder_.path() / "second.wav", "Second Song", "Band", 60);
        testing::writeSong(folder_.path() / "third.wav", "Third Song", "Other Band", 60);
        // mpv's MPRIS plugin offers a cover beside the file as its artwork.
        QImage cover(600, 400, QImage::Format_RGB32);
        cover.fill(QColor(30, 120, 200));
        ASSERT_TRUE(cover.save(QString::fromStdString((folder_.path() / "cover.jpg").string())));

        players_.emplace(client_);

        monitor_ =
            MediaMonitor::create({.resources = std::filesystem::path(BRINDLEX_MEDIA_RESOURCES),
                                  .settings = settings_,
                                  .processes = processes_,
                                  .audio = outputs_,
                                  .players = *players_,
                                  .downloader = downloader_,
                                  .pictures = sharedPictureReader(),
                                  .applicationNames = workspaceApplicationNames(workspace_),
                                  .main = mainQueue(),
                                  .clock = systemClock()});
        monitor_->onChange(
            [this](const MediaStateRecord& state, const std::optional<veskcore::Bytes>& artwork) {
                published_.push_back(state);
                artwork_ = artwork;
            });
        outputs_.makeDefault(outputs_.add({0.5f, false}));
        monitor_->start();
    }

    void TearDown() override {
        monitor_.reset();
        for (auto& player : running_) {
            player.signal(SIGTERM);
        }
        players_.reset();
        PrivateBusFixture::TearDown();
    }

    // A player of the files, playing the first; its bus name.
    QString play(std::vector<std::string> files) {
        for (auto& file : files) {
            file = (folder_.path() / file).string();
        }
        auto player = testing::startMprisPlayer(files);
        const QString name =
            running_.empty() ? "org.mpris.MediaPlayer2.mpv"
                             : QString("org.mpris.MediaPlayer2.mpv.instance%1").arg(player.pid());
        running_.push_back(std::move(player));
        EXPECT_TRUE(serveMainQueueUntil(
            [&] { return client_.interface()->isServiceRegistered(name).value(); }));
        return name;
    }

    QVariant property(const QString& player, const char* name) {
        QDBusInterface properties(player, "/org/mpris/MediaPlayer2",
                                  "org.freedesktop.DBus.Properties", client_);
        const QDBusReply<QDBusVariant> reply =
            properties.call("Get", "org.mpris.MediaPlayer2.Player", name);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }
    QString title(const QString& player) {
        const auto metadata = qdbus_cast<QVariantMap>(property(player, "Metadata"));
        return metadata.value("xesam:title").toString();
    }

    bool publishedWithin(const std::function<bool(const MediaStateRecord&)>& match,
                         std::chrono::milliseconds limit = 10s) {
        return serveMainQueueUntil([&] { return !published_.empty() && match(published_.back()); },
                                   limit);
    }

    void perform(MediaCommandRecord command) {
        testing::runOffMainThread([&] { monitor_->perform(command); });
    }

    // The phone's play-pause, then next, reach the player, and each change is published.
    void pauseAndSkip(const QString& player) {
        perform({MediaCommandRecord::PlayPause{}});
        ASSERT_TRUE(
            serveMainQueueUntil([&] { return property(player, "PlaybackStatus") == "Paused"; }));
        ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
            return state.playback == PlaybackRecord::paused;
        }));
        perform({MediaCommandRecord::Next{}});
        ASSERT_TRUE(serveMainQueueUntil([&] { return title(player) == "Second Song"; }));
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "Second Song"; }));
    }

    // A hundred names that take every question and never answer, as a hung process's would: a
    // real player's title and its changes still come at once. Asked one after the other, they
    // held a title back minutes.
    void aHungName() {
        testing::SilentPlayers silent(bus_->address(), 100);
        ASSERT_NO_FATAL_FAILURE(followsATrackChange(3s));
    }

    // A player of two songs, the first published within the limit and, after the phone's next,
    // the second.
    void followsATrackChange(std::chrono::milliseconds limit) {
        play({"first.wav", "second.wav"});
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "First Song"; }, limit));
        // The command's own way (a process started, the next file loaded) takes most of this.
        perform({MediaCommandRecord::Next{}});
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "Second Song"; }, limit));
    }

    // A name whose questions timed out is asked again only when it announces a change, not at
    // every change of another player.
    void aSilentName() {
        testing::SilentPlayers silent(bus_->address(), 100);
        play({"first.wav", "second.wav"});
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "First Song"; }, 3s));
        // The silent names' questions time out meanwhile.
        serveMainQueueUntil([] { return false; }, 1500ms);
        const int asked = silent.calls();
        EXPECT_GE(asked, 100);

        perform({MediaCommandRecord::Next{}});
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "Second Song"; }, 3s));
        EXPECT_EQ(silent.calls(), asked);

        silent.announce();
        EXPECT_TRUE(serveMainQueueUntil([&] { return silent.calls() >= asked + 100; }));
    }

    // A name that changes hands is another player, asked afresh; what its old owner announces
    // then speaks for none of the names.
    void anOwnerThatChanges() {
        const QString name = "org.mpris.MediaPlayer2.fake";
        OwnPlayer first(bus_->address(), "first owner", "First Owner");
        ASSERT_TRUE(first.take(name));
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "First Owner"; }));
        OwnPlayer second(bus_->address(), "second owner", "Second Owner");
        ASSERT_TRUE(second.take(name));
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title == "Second Owner"; }));
        first.announce("From The Old Owner");
        serveMainQueueUntil([] { return false; }, 1s);
        EXPECT_EQ(published_.back().title, "Second Owner");
    }

    // The one player that plays among 500 is found, as soon as with one.
    void fiveHundredPlayers() {
        OwnPlayer crowd(bus_->address(), "crowd", "Crowd Song", "Paused");
        for (int n = 1; n < 500; ++n) {
            ASSERT_TRUE(crowd.take(QString("org.mpris.MediaPlayer2.crowd%1").arg(n)));
        }
        ASSERT_NO_FATAL_FAILURE(followsATrackChange(5s));
    }

    // A title of 1.2 MB comes cut to a few KB where a character starts, as every text does, so
    // that no title can take a payload past the monitor's line limit and be dropped.
    void publishesALongTitleCut() {
        // On a connection of its own, which the fallback's asks as it asks any player.
        auto connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "long title");
        QObject player;
        new FakePlayerRoot(&player);
        const QString euro(QChar(0x20AC));  // three bytes of UTF-8
        new FakePlayerTrack(&player, euro.repeated(400 * 1000), QString());
        ASSERT_TRUE(connection.registerObject("/org/mpris/MediaPlayer2", &player));
        ASSERT_TRUE(connection.registerService("org.mpris.MediaPlayer2.fake"));
        ASSERT_TRUE(publishedWithin(
            [](const MediaStateRecord& state) { return state.title && !state.title->empty(); }));
        const std::string title = *published_.back().title;
        EXPECT_LE(title.size(), 8192u);
        EXPECT_GE(title.size(), 1024u);
        EXPECT_EQ(QString::fromStdString(title),
                  euro.repeated(static_cast<qsizetype>(title.size() / 3)));
        QDBusConnection::disconnectFromBus("long title");
    }

    // The duration published for a track of that length (none: the player names no length).
    std::optional<double> durationOf(const char* what, const QVariant& length) {
        auto connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), what);
        QObject player;
        new FakePlayerRoot(&player);
        const QString title = QString("Song of ") + what;
        new FakePlayerTrack(
            &player, title, QString(),
            length.isValid() ? QVariantMap{{"mpris:length", length}} : QVariantMap{});
        EXPECT_TRUE(connection.registerObject("/org/mpris/MediaPlayer2", &player));
        EXPECT_TRUE(connection.registerService("org.mpris.MediaPlayer2.fake"));
        const bool published = publishedWithin(
            [&](const MediaStateRecord& state) { return state.title == title.toStdString(); });
        QDBusConnection::disconnectFromBus(what);
        EXPECT_TRUE(published) << what;
        return published ? published_.back().durationS : std::nullopt;
    }

    // A track length that is no number JSON has, or that no count of microseconds holds: the
    // player's title still comes, with the duration of a track that names no length.
    void publishesATitleWhateverTheLength() {
        const auto missing = durationOf("no length", QVariant());
        EXPECT_NEAR(durationOf("an hour", qlonglong(3'600'000'000)).value_or(0), 3600.0, 0.01);
        const std::pair<const char*, QVariant> cases[] = {
            {"1e999 as text", QString("1e999")},
            {"-1e999 as text", QString("-1e999")},
            {"infinity", std::numeric_limits<double>::infinity()},
            {"NaN", std::numeric_limits<double>::quiet_NaN()},
        };
        for (const auto& [what, length] : cases) {
            EXPECT_EQ(durationOf(what, length), missing) << what;
        }
        // A finite number of seconds, which the adapter may tell as it is.
        const auto huge = durationOf("past 2^63 microseconds", 1e300);
        EXPECT_TRUE(huge == missing || (huge && std::isfinite(*huge) && *huge > 1e290));
    }

    testing::TemporaryFolder folder_;
    std::optional<testing::ScopedEnvironment> busVariable_;
    std::optional<testing::ScopedEnvironment> runtimeVariable_;
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    FakeAudioOutputs outputs_;
    SpawnProcessRunner processes_;
    const FakeWorkspace workspace_{
        {{"mpv", {"file:///usr/share/applications/mpv.desktop", "mpv.app Media Player", {}}}}};
    std::shared_ptr<MediaMonitor> monitor_;
    std::vector<MediaStateRecord> published_;
    std::optional<veskcore::Bytes> artwork_;
    std::optional<MprisMediaPlayers> players_;
    FakeArtworkDownloader downloader_;
    std::vector<Subprocess> running_;
};

TEST_F(MonitorWithMprisPlayers, PublishesWhatAPlayerPlaysAndControlsIt) {
    const auto first = play({"first.wav", "second.wav"});
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "First Song" && state.artworkId.has_value();
    }));
    const auto& state = published_.back();
    EXPECT_EQ(state.artist, "Band");
    EXPECT_EQ(state.playback, PlaybackRecord::playing);
    // The desktop entry that mpv's MPRIS plugin names, by the workspace's name for it.
    EXPECT_EQ(state.sourceApp, "mpv Media Player");
    EXPECT_NEAR(state.durationS.value_or(0), 60.0, 0.01);
    EXPECT_TRUE(state.elapsedAtMs);
    EXPECT_EQ(state.volume, 0.5f);
    ASSERT_TRUE(artwork_);
    const auto picture =
        QImage::fromData(QByteArray(reinterpret_cast<const char*>(artwork_->data()),
                                    static_cast<qsizetype>(artwork_->size())),
                         "JPEG");
    EXPECT_EQ(picture.size(), QSize(300, 200));

    ASSERT_NO_FATAL_FAILURE(pauseAndSkip(first));

    // The adapter's own send mode moves the position; the phone has no such command yet. mpv can
    // drop a seek that comes while the next file is still loading (its title is known before
    // that), so the seek is sent again until the player has taken it, as a user would.
    const auto adapter = std::filesystem::path(BRINDLEX_MEDIA_RESOURCES) / "MediaRemoteAdapter";
    const auto seekTaken = [&] {
        const auto seek = SpawnProcessRunner().run(
            Command{"/usr/bin/perl",
                    {(adapter / "mediaremote-adapter.pl").string(),
                     (adapter / "MediaRemoteAdapter.framework").string(), "send", "24", "12.5"},
                    {},
                    {}},
            {10s, 2s});
        EXPECT_TRUE(seek.status.success());
        return serveMainQueueUntil(
            [&] { return std::abs(property(first, "Position").toLongLong() / 1e6 - 12.5) < 0.5; },
            1s);
    };
    ASSERT_TRUE(seekTaken() || seekTaken() || seekTaken());
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return std::abs(state.elapsedS.value_or(0) - 12.5) < 0.5;
    }));
}

// The stream leaves the name of the player it follows in the runtime folder, where any program of
// the user's can put something else: a FIFO there holds no command.
TEST_F(MonitorWithMprisPlayers, ACommandGoesOnPastAFifoInPlaceOfTheFollowedName) {
    const auto first = play({"first.wav"});
    ASSERT_TRUE(
        publishedWithin([](const MediaStateRecord& state) { return state.title == "First Song"; }));
    const auto hint = folder_.path() / "brindlex-media-player";
    ASSERT_TRUE(std::filesystem::is_regular_file(hint));
    std::filesystem::remove(hint);
    ASSERT_EQ(::mkfifo(hint.c_str(), 0600), 0);

    const auto adapter = std::filesystem::path(BRINDLEX_MEDIA_RESOURCES) / "MediaRemoteAdapter";
    const auto pause = SpawnProcessRunner().run(
        Command{"/usr/bin/perl",
                {(adapter / "mediaremote-adapter.pl").string(),
                 (adapter / "MediaRemoteAdapter.framework").string(), "send", "1"},
                {},
                {}},
        {10s, 2s});
    EXPECT_EQ(pause.end, RunResult::End::finished);
    EXPECT_TRUE(pause.status.success());
    EXPECT_TRUE(serveMainQueueUntil([&] { return property(first, "PlaybackStatus") == "Paused"; }));
}

TEST_F(MonitorWithMprisPlayers, FollowsThePlayerThatPlaysAndEmptiesWhenTheLastQuits) {
    const auto first = play({"first.wav"});
    ASSERT_TRUE(
        publishedWithin([](const MediaStateRecord& state) { return state.title == "First Song"; }));
    perform({MediaCommandRecord::PlayPause{}});
    ASSERT_TRUE(publishedWithin(
        [](const MediaStateRecord& state) { return state.playback == PlaybackRecord::paused; }));

    play({"third.wav"});
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "Third Song" && state.playback == PlaybackRecord::playing;
    }));

    // The player followed quits: the other one is left.
    running_.back().signal(SIGTERM);
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "First Song" && state.playback == PlaybackRecord::paused;
    }));
    running_.front().signal(SIGTERM);
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return !state.title && !state.playback && !state.sourceApp && !state.durationS;
    }));
    EXPECT_EQ(property(first, "PlaybackStatus"), QVariant());
}

// With the adapter gone (here: never started), the app asks the players on the bus itself.
class MonitorInTheFallback : public MonitorWithMprisPlayers {
  protected:
    MonitorInTheFallback() { defaults_.set("VeskForceMediaFallback", true); }
};

TEST_F(MonitorInTheFallback, PublishesWhatAPlayerPlaysAndControlsIt) {
    const auto first = play({"first.wav", "second.wav"});
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "First Song" && state.playback == PlaybackRecord::playing;
    }));
    const auto& state = published_.back();
    EXPECT_EQ(state.artist, "Band");
    EXPECT_EQ(state.sourceApp, "mpv Media Player");
    EXPECT_NEAR(state.durationS.value_or(0), 60.0, 0.01);
    EXPECT_TRUE(state.elapsedAtMs);

    ASSERT_NO_FATAL_FAILURE(pauseAndSkip(first));
}

// The two readers of the MPRIS players, the adapter's script and the app's own, on one table of
// what players do, so that a change made to one reader is tested on the other.
enum class Reader { adapter, app };

struct PlayerScenario {
    const char* name;
    void (MonitorWithMprisPlayers::*run)();
};

class PlayerScenarios : public MonitorWithMprisPlayers,
                        public ::testing::WithParamInterface<std::tuple<Reader, PlayerScenario>> {
  public:
    static std::vector<PlayerScenario> all() {
        return {
            {"AHungName", &PlayerScenarios::aHungName},
            {"ASilentName", &PlayerScenarios::aSilentName},
            {"TextsCutTo4KB", &PlayerScenarios::publishesALongTitleCut},
            {"AnOwnerThatChanges", &PlayerScenarios::anOwnerThatChanges},
            {"FiveHundredPlayers", &PlayerScenarios::fiveHundredPlayers},
            {"ANonFiniteTrackLength", &PlayerScenarios::publishesATitleWhateverTheLength},
        };
    }

  protected:
    PlayerScenarios() {
        if (std::get<Reader>(GetParam()) == Reader::app) {
            defaults_.set("VeskForceMediaFallback", true);
        }
    }
};

TEST_P(PlayerScenarios, PublishWhatThePlayersSay) {
    (this->*std::get<PlayerScenario>(GetParam()).run)();
}

INSTANTIATE_TEST_SUITE_P(BothReaders, PlayerScenarios,
                         ::testing::Combine(::testing::Values(Reader::adapter, Reader::app),
                                            ::testing::ValuesIn(PlayerScenarios::all())),
                         [](const ::testing::TestParamInfo<PlayerScenarios::ParamType>& info) {
                             return std::string(std::get<Reader>(info.param) == Reader::adapter
                                                    ? "Adapter"
                                                    : "App") +
                                    std::get<PlayerScenario>(info.param).name;
                         });

// An https address is the app's to download, away from the adapter's stream.
TEST_F(MonitorWithMprisPlayers, DownloadsArtworkThatAPlayerNamesByAnHttpsAddress) {
    const QString url = "https://127.0.0.1:1/cover.png";
    QObject player;
    new FakePlayerRoot(&player);
    new FakePlayerTrack(&player, "Fake Song", url);
    ASSERT_TRUE(client_.registerObject("/org/mpris/MediaPlayer2", &player));
    ASSERT_TRUE(client_.registerService("org.mpris.MediaPlayer2.fake"));
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "Fake Song" && !state.artworkId;
    }));
    ASSERT_EQ(downloader_.requested(), std::vector<std::string>{url.toStdString()});

    QImage cover(50, 50, QImage::Format_RGB32);
    cover.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    ASSERT_TRUE(downloader_.complete(url.toStdString(), veskcore::Bytes(png.begin(), png.end())));
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "Fake Song" && state.artworkId;
    }));
    client_.unregisterService("org.mpris.MediaPlayer2.fake");
    client_.unregisterObject("/org/mpris/MediaPlayer2");
}

}  // namespace
}  // namespace brindlex

#include "desktop_test.moc"
