// The media services against real desktop services of the test's own: the system volume on a
// private PulseAudio server, and the monitor with the shipped adapter following real MPRIS players
// (mpv with its MPRIS plugin) on a private session bus.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>

#include <brindlex/audio-doubles/fake_audio_outputs.hpp>
#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/media/system_volume.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::serveMainQueueUntil;
using veskcore::MediaCommandRecord;
using veskcore::MediaStateRecord;
using veskcore::PlaybackRecord;

class SystemVolumeOnPulseAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto missing = testing::PrivatePulseServer::missing()) {
            GTEST_SKIP() << *missing << " is not installed: the real system volume is not tested";
        }
        server_.emplace();
        std::cout << "private pulseaudio ready after " << server_->startTime().count() << " ms\n";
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

    std::optional<testing::PrivatePulseServer> server_;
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

// A WAV file of silence whose INFO chunk names the title and artist, as mpv reads them.
void writeSong(const std::filesystem::path& path, const std::string& title,
               const std::string& artist, int seconds) {
    const std::uint32_t rate = 8000;
    std::string format(16, '\0');
    const std::uint16_t pcm = 1;
    const std::uint16_t channels = 1;
    const std::uint32_t byteRate = rate * 2;
    const std::uint16_t align = 2;
    const std::uint16_t bits = 16;
    std::memcpy(&format[0], &pcm, 2);
    std::memcpy(&format[2], &channels, 2);
    std::memcpy(&format[4], &rate, 4);
    std::memcpy(&format[8], &byteRate, 4);
    std::memcpy(&format[12], &align, 2);
    std::memcpy(&format[14], &bits, 2);
    const auto sized = [](const char* id, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        std::string bytes(id, 4);
        bytes.append(reinterpret_cast<const char*>(&size), 4);
        return bytes + body;
    };
    // Texts end in a NUL, and every chunk has an even length.
    const auto text = [&](const char* id, std::string value) {
        value.resize(value.size() + (value.size() % 2 == 0 ? 2 : 1), '\0');
        return sized(id, value);
    };
    const std::string body =
        "WAVE" + sized("fmt ", format) +
        sized("LIST", "INFO" + text("INAM", title) + text("IART", artist)) +
        sized("data", std::string(static_cast<std::size_t>(rate) * 2 * seconds, '\0'));
    std::ofstream(path, std::ios::binary) << sized("RIFF", body);
}

class MonitorWithMprisPlayers : public ::testing::Test {
  protected:
    static constexpr const char* mpv = "/usr/bin/mpv";
    static constexpr const char* mprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

    void SetUp() override {
        if (const auto missing = testing::PrivateSessionBus::missing()) {
            GTEST_SKIP() << *missing << " is not installed: the adapter is not tested";
        }
        for (const auto& [path, package] : {std::pair{mpv, "mpv"}, {mprisPlugin, "mpv-mpris"}}) {
            if (::access(path, R_OK) != 0) {
                GTEST_SKIP() << path << " (Debian's package " << package
                             << ") is not installed: the adapter is not tested";
            }
        }
        if (!SpawnProcessRunner()
                 .run(Command{"/usr/bin/perl", {"-MNet::DBus", "-e", "1"}, {}, {}}, {10s, 2s})
                 .status.success()) {
            GTEST_SKIP() << "Net::DBus (Debian's package libnet-dbus-perl) is not installed";
        }
        bus_.emplace();
        busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        writeSong(folder_.path() / "first.wav", "First Song", "Band", 60);
        writeSong(folder_.path() / "second.wav", "Second Song", "Band", 60);
        writeSong(folder_.path() / "third.wav", "Third Song", "Other Band", 60);
        // mpv's MPRIS plugin offers a cover beside the file as its artwork.
        QImage cover(600, 400, QImage::Format_RGB32);
        cover.fill(QColor(30, 120, 200));
        ASSERT_TRUE(cover.save(QString::fromStdString((folder_.path() / "cover.jpg").string())));

        client_ = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "test");
        ASSERT_TRUE(client_.isConnected());

        monitor_ =
            MediaMonitor::create({.resources = std::filesystem::path(BRINDLEX_MEDIA_RESOURCES),
                                  .settings = settings_,
                                  .processes = systemProcessRunner(),
                                  .audio = outputs_,
                                  .scripts = systemScriptRunner(),
                                  .applications = systemRunningApplications(),
                                  .notifications = systemPlayerNotifications(),
                                  .downloader = systemArtworkDownloader(),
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
        for (auto& player : players_) {
            player.signal(SIGTERM);
        }
        QDBusConnection::disconnectFromBus("test");
    }

    // A player of the files, playing the first; its bus name.
    QString play(std::vector<std::string> files) {
        for (auto& file : files) {
            file = (folder_.path() / file).string();
        }
        files.insert(files.begin(), {"--no-config", std::string("--script=") + mprisPlugin,
                                     "--ao=null", "--vo=null", "--really-quiet"});
        auto player = Subprocess::spawn(Command{mpv, files, {}, {}}, Subprocess::Output::null);
        EXPECT_TRUE(player);
        const QString name =
            players_.empty() ? "org.mpris.MediaPlayer2.mpv"
                             : QString("org.mpris.MediaPlayer2.mpv.instance%1").arg(player->pid());
        players_.push_back(std::move(*player));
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

    bool publishedWithin(const std::function<bool(const MediaStateRecord&)>& match) {
        return serveMainQueueUntil([&] { return !published_.empty() && match(published_.back()); });
    }

    void perform(MediaCommandRecord command) {
        testing::runOffMainThread([&] { monitor_->perform(command); });
    }

    testing::TemporaryFolder folder_;
    std::optional<testing::PrivateSessionBus> bus_;
    std::optional<testing::ScopedEnvironment> busVariable_;
    QDBusConnection client_{""};
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    FakeAudioOutputs outputs_;
    const FakeWorkspace workspace_{
        {{"mpv", {"file:///usr/share/applications/mpv.desktop", "mpv.app Media Player", {}}}}};
    std::shared_ptr<MediaMonitor> monitor_;
    std::vector<MediaStateRecord> published_;
    std::optional<veskcore::Bytes> artwork_;
    std::vector<Subprocess> players_;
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

    perform({MediaCommandRecord::PlayPause{}});
    ASSERT_TRUE(serveMainQueueUntil([&] { return property(first, "PlaybackStatus") == "Paused"; }));
    ASSERT_TRUE(publishedWithin(
        [](const MediaStateRecord& state) { return state.playback == PlaybackRecord::paused; }));

    perform({MediaCommandRecord::Next{}});
    ASSERT_TRUE(serveMainQueueUntil([&] { return title(first) == "Second Song"; }));
    ASSERT_TRUE(publishedWithin(
        [](const MediaStateRecord& state) { return state.title == "Second Song"; }));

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
    players_.back().signal(SIGTERM);
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return state.title == "First Song" && state.playback == PlaybackRecord::paused;
    }));
    players_.front().signal(SIGTERM);
    ASSERT_TRUE(publishedWithin([](const MediaStateRecord& state) {
        return !state.title && !state.playback && !state.sourceApp && !state.durationS;
    }));
    EXPECT_EQ(property(first, "PlaybackStatus"), QVariant());
}

}  // namespace
}  // namespace brindlex
