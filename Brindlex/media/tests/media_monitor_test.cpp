// The monitor's life with tiny fixture adapters in a resource folder of the test's own: Perl
// scripts that note each run and then end at once, print a line first, or stay until ended. The
// restart delays run on a clock the test moves.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>

#include <brindlex/audio-doubles/fake_audio_outputs.hpp>
#include <brindlex/desktop-doubles/fake_artwork_downloader.hpp>
#include <brindlex/desktop-doubles/fake_media_players.hpp>
#include <brindlex/media/artwork.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime-doubles/fake_process_runner.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::serveMainQueueUntil;
using veskcore::MediaCommandRecord;
using veskcore::MediaStateRecord;

// Notes its run in "runs" beside itself, once it has read "output" and "behaviour" (so that the
// test may change them for the next run as soon as it sees the note); in stream mode prints the
// output, then ends, or with "stay" as its behaviour waits to be ended and notes that too.
constexpr const char* fixtureAdapter = R"perl(
use strict;
use warnings;
my (undef, $mode, @rest) = @ARGV;
(my $folder = $0) =~ s{/[^/]+\z}{};
sub note { open my $runs, '>>', "$folder/runs" or die; print $runs "@_\n"; close $runs }
sub slurp { open my $file, '<', "$folder/$_[0]" or return ''; local $/; <$file> }
my $output = slurp('output');
my $stays = slurp('behaviour') eq 'stay';
$SIG{TERM} = sub { note('terminated'); exit 0 } if $stays;
note($mode, @rest);
exit 0 if $mode ne 'stream';
$| = 1;
print $output;
sleep 1 while $stays;
)perl";

// A file that can't be opened reads as an empty string, because streaming its buffer inserts
// nothing. That lets runs() be asked before the fixture adapter has noted its first run.
std::string readFile(const std::filesystem::path& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

// Surrounds one monitor with doubles and a real fixture script on disk. A test steers the
// adapter's next run through the files "output" and "behaviour", moves the delays through the
// clock, and reads results from the script's "runs" file, the doubles' records and the states
// gathered in published_. What the monitor publishes reaches published_ while the main queue is
// being served, so tests wait with serveMainQueueUntil() rather than reading at once.
class MediaMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The framework is just an empty directory, since the fixture script ignores the framework
        // argument it is given. Both temporaries are finished by the end of their statements, so
        // the script is complete on disk before a test starts the monitor.
        std::filesystem::create_directories(adapter_ / "MediaRemoteAdapter.framework");
        std::ofstream(adapter_ / "mediaremote-adapter.pl") << fixtureAdapter;
        speakers_ = outputs_.add({0.5f, false});
        outputs_.makeDefault(speakers_);
    }

    void TearDown() override {
        // The monitor goes first, while the doubles it was given are still alive. What it left on
        // the main queue is then run before the fixture's members are destroyed.
        monitor_.reset();
        serveMainQueueUntil([] { return true; });  // lets go of what the monitor posted
    }

    MediaMonitor::Dependencies platform() {
        return {.resources = folder_.path(),
                .settings = settings_,
                .processes = processes_,
                .audio = outputs_,
                .players = bus_,
                .downloader = downloader_,
                .pictures = pictures_,
                .applicationNames = {},
                .main = mainQueue(),
                .clock = clock_};
    }

    // The handler is set before start(), so that the first publication isn't missed. It captures
    // the fixture and writes published_ and artwork_ without a lock, which holds because it runs
    // on the main thread, where the tests read them too.
    void start() {
        monitor_ = MediaMonitor::create(platform());
        monitor_->onChange(
            [this](const MediaStateRecord& state, const std::optional<veskcore::Bytes>& artwork) {
                EXPECT_TRUE(mainQueue().isCurrent());
                published_.push_back(state);
                artwork_ = artwork;
            });
        monitor_->start();
    }

    // Opening the file truncates it, so each call replaces the previous output and print("") makes
    // later runs silent. A run already noted has read its copy and isn't affected.
    void print(const std::string& output) { std::ofstream(adapter_ / "output") << output; }
    // Holds for every later run of the test, as nothing removes the file again.
    void stay() { std::ofstream(adapter_ / "behaviour") << "stay"; }

    // The fixture's notes, one per run (its mode and arguments) or ending.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream text(readFile(adapter_ / "runs"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Counts the runs in stream mode by their exact note, the mode and its arguments joined by
    // spaces. A "terminated" note is therefore not taken for a run.
    std::size_t streams() const {
        const auto all = runs();
        return static_cast<std::size_t>(
            std::count(all.begin(), all.end(), "stream --debounce=150"));
    }

    // The delay of the restart the monitor waits for, once it waits for one within `limit`.
    std::optional<Clock::Duration> pendingRestart(std::chrono::milliseconds limit = 10s) {
        // The moment is read before the queue is served. The clock stands still unless a test
        // advances it, so the difference is the whole delay however long the wait really took: a
        // sleeper due at now + 4 s gives 4 s.
        const auto now = clock_.now();
        std::vector<Clock::TimePoint> sleepers;
        // The predicate keeps the list it looked at, so the sleepers examined below are the ones
        // that ended the wait. If none appears within the limit the list stays empty and the
        // answer is nullopt, which tests use to show that no restart is planned.
        serveMainQueueUntil([&] { return !(sleepers = clock_.sleepers()).empty(); }, limit);
        if (sleepers.empty()) {
            return std::nullopt;
        }
        return sleepers.front() - now;
    }

    // Lets the pending restart come and waits for its run.
    void restartAfter(std::chrono::seconds delay) {
        // Counted before the clock moves, since the new run may note itself at any moment after
        // that. The helper returns void because the ASSERT macros need it. When it returns
        // normally, the new run has already read "output" and "behaviour", so a test can change
        // them for the one after.
        const auto before = streams();
        ASSERT_EQ(pendingRestart(), delay);
        clock_.advance(delay);
        ASSERT_TRUE(serveMainQueueUntil([&] { return streams() == before + 1; }));
    }

    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& line : log_.lines()) {
            messages.push_back(line.message);
        }
        return messages;
    }

    testing::TemporaryFolder folder_;
    // Built from folder_, which therefore has to be declared before it. The same order matters for
    // settings_, which is made from defaults_.
    const std::filesystem::path adapter_ = folder_.path() / "MediaRemoteAdapter";
    FakeLogSink log_;
    FakeClock clock_;
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    // What the fake /bin/ps prints. It is read when the command runs, so a test fills it before
    // start().
    std::string ps_;
    // Answers /bin/ps with the text in ps_ and every other command with a default result. The
    // commands are recorded, which is how tests see the sends to the adapter; the stream runs are
    // seen through the script's notes instead.
    FakeProcessRunner processes_{[this](const Command& command) {
        return command.path == "/bin/ps" ? FakeProcessRunner::finished(ps_) : RunResult{};
    }};
    FakeAudioOutputs outputs_;
    AudioOutputs::Device speakers_ = AudioOutputs::noDevice;
    FakeMediaPlayers bus_;
    FakeArtworkDownloader downloader_;
    // Every published state in order, so tests can check both the count and the sequence. artwork_
    // beside it keeps just the picture that came with the latest one.
    std::vector<MediaStateRecord> published_;
    std::optional<veskcore::Bytes> artwork_;
    // Patient: a test that stops it shows that nothing waits for the picture in progress then.
    PictureReader pictures_{builtPictureReader(), [] {
                                auto limits = PictureReader::standardLimits();
                                limits.deadline = 120s;
                                limits.processorTime = 120s;
                                return limits;
                            }()};
    // Declared last and so destroyed first, ahead of the doubles it works with, even where
    // TearDown() hasn't reset it.
    std::shared_ptr<MediaMonitor> monitor_;
};

// Has no artwork address, so the tests that use it deal with the track alone. Its position of 3 s
// is what a poll publishes as elapsedS 3.0.
const MediaPlayerState vlcPlaying{.status = "Playing",
                                  .title = "Hymn",
                                  .artists = {"Choir"},
                                  .album = "Album",
                                  .length = std::chrono::seconds(200),
                                  .position = std::chrono::seconds(3),
                                  .artUrl = std::nullopt,
                                  .desktopEntry = "vlc"};

constexpr const char* switchMessage =
    "now-playing adapter keeps failing; asking the MPRIS players on the session bus directly";

TEST_F(MediaMonitorTest, RestartsASilentAdapterLaterEachTimeAndFallsBackAtTheThirdExit) {
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return streams() == 1; }));
    // Runs at 0, 2, 6, 14, 30 s... after start; the delay stops growing at 300 s.
    for (const int delay : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        // Each delay doubles the one before: 2, 4, 8 and so on to 256. The next would be 512 and
        // is held at 300, which then repeats.
        restartAfter(std::chrono::seconds(delay));
        // The run released by the 4 s delay is the third, after those at 0 and 2 s. Its silent
        // exit is the one that brings in the fallback, so the players are listed from here on.
        if (delay == 4) {
            ASSERT_TRUE(serveMainQueueUntil([&] { return bus_.listed() > 0; }));
            EXPECT_THAT(logged(), ElementsAre(switchMessage));
        }
    }
    // Eight more silent runs have followed the switch, and the message still stands there once.
    // The adapter goes on being restarted while the fallback is in use.
    EXPECT_THAT(logged(), ElementsAre(switchMessage));
    EXPECT_EQ(pendingRestart(), 300s);
}

TEST_F(MediaMonitorTest, ARunThatPrintsALineStartsTheCountAgain) {
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return streams() == 1; }));
    restartAfter(2s);
    // The second run has already read its empty output, so this line is printed by the third.
    print("{\"payload\":{\"title\":\"Song\"}}\n");
    restartAfter(4s);
    ASSERT_TRUE(serveMainQueueUntil([&] {
        return std::any_of(published_.begin(), published_.end(),
                           [](const auto& state) { return state.title == "Song"; });
    }));
    print("");
    // The third run spoke, so its exit is followed by 2 s again instead of 8 s. The fourth and
    // fifth runs are silent and lead to 4 s and 8 s. That makes two silent exits in a row since
    // the line, one short of the fallback, so nothing is logged and no player is listed.
    restartAfter(2s);
    restartAfter(4s);
    EXPECT_EQ(pendingRestart(), 8s);
    EXPECT_THAT(logged(), ElementsAre());
    EXPECT_EQ(bus_.listed(), 0);
}

TEST_F(MediaMonitorTest, PublishesEachExitWithoutThePayloadButWithTheArtwork) {
    const QByteArray cover = pngPicture({16, 16});
    print("{\"payload\":{\"title\":\"Song\",\"playing\":true,\"artworkData\":\"" +
          cover.toBase64().toStdString() + "\"}}\n");
    start();
    // The title at once; the artwork once its thumbnail is made, before or after the exit.
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 3; }));
    EXPECT_EQ(published_[0].title, "Song");
    EXPECT_FALSE(published_[0].artworkId);
    outputs_.change(speakers_, {0.75f, true});  // read anew for the exit's state
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 4; }));
    // The third state is the same whichever of the exit and the thumbnail came second: the track's
    // fields are empty and the artwork's identifier remains. The identifier is that of the picture
    // as the adapter sent it, not of the thumbnail. The second state depends on the order, so it
    // isn't checked.
    const MediaStateRecord afterExit{
        std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, artworkIdentifier(veskcore::Bytes(cover.begin(), cover.end())),
        0.5f,         false};
    EXPECT_EQ(published_[2], afterExit);
    EXPECT_EQ(published_[3].volume, 0.75f);
    EXPECT_TRUE(published_[3].muted);
}

// The app stops the picture reader as it quits: a thumbnail in progress then holds up neither the
// title nor the monitor's end, which would otherwise wait for its queue's picture.
TEST_F(MediaMonitorTest, PublishesTheTitleAtOnceAndEndsWithoutWaitingForAThumbnailInProgress) {
    const QByteArray endless = progressiveJpeg({4096, 4096}, 1, 20000);
    // The adapter stays, so that no exit publishes a further state or clears the title during the
    // test.
    stay();
    print("{\"payload\":{\"title\":\"Song\",\"artworkData\":\"" + endless.toBase64().toStdString() +
          "\"}}\n");
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 1; }));
    EXPECT_EQ(published_[0].title, "Song");
    EXPECT_FALSE(published_[0].artworkId);
    // Waits until a reader is really at work on the picture. Without this the stop below might
    // find nothing in progress and the test would prove nothing.
    ASSERT_TRUE(serveMainQueueUntil(
        [&] { return !TestAccess<PictureReader>::readers(pictures_).empty(); }));

    const auto quit = std::chrono::steady_clock::now();
    // The reader is stopped before the monitor is released, since the monitor's end waits for the
    // picture in its queue. The fixture's limits of 120 s can't be what ends the picture early, so
    // a finish within 10 s has to come from the stop.
    pictures_.stop();
    monitor_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 10s);  // the picture would take 25 s
}

TEST_F(MediaMonitorTest, ForcedFallbackStartsNoAdapter) {
    // Set before start(), which creates the monitor, so that the setting is in place from its
    // beginning.
    defaults_.set("VeskForceMediaFallback", true);
    bus_.set("org.mpris.MediaPlayer2.vlc", vlcPlaying);
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return !published_.empty(); }));
    EXPECT_EQ(published_[0].title, "Hymn");
    EXPECT_EQ(published_[0].sourceApp, "Vlc");
    EXPECT_EQ(processes_.commands().front().path, "/bin/ps");  // stale adapters still go
    EXPECT_EQ(streams(), 0u);
    // No sleeper means that no restart is being waited for either.
    EXPECT_TRUE(clock_.sleepers().empty());
}

TEST_F(MediaMonitorTest, EndsOrphanedAdaptersOnly) {
    // Real processes, because the monitor sends them real signals. They end by themselves after 30
    // s if the test breaks off early.
    auto spawnSleeper = [] {
        return Subprocess::spawn(Command{"/bin/sleep", {"30"}, {}, {}}, Subprocess::Output::null);
    };
    auto orphan = spawnSleeper();
    auto ours = spawnSleeper();
    ASSERT_TRUE(orphan && ours);
    const std::string script = (adapter_ / "mediaremote-adapter.pl").string();
    const std::string framework = (adapter_ / "MediaRemoteAdapter.framework").string();
    // Makes one line in the order process, parent, command line, with the script and framework
    // paths of this test's own folder.
    const auto psLine = [&](pid_t pid, pid_t parent, const std::string& mode) {
        return "  " + std::to_string(pid) + "     " + std::to_string(parent) + " /usr/bin/perl " +
               script + " " + framework + " " + mode + "\n";
    };
    // Only the first line describes an orphaned stream: its parent is 1. The others must each be
    // passed over: a stream whose parent is this test, a line whose process isn't a number, an
    // empty line, a "send" whose parent is 1, and bytes that aren't valid UTF-8. Two of them carry
    // the number of `ours`, so a wrong match would end that process and be noticed.
    ps_ = psLine(orphan->pid(), 1, "stream --debounce=150") +
          psLine(ours->pid(), ::getpid(), "stream --debounce=150") + "junk 1 " + script +
          " stream\n\n" + psLine(ours->pid(), 1, "send 2") + std::string("\xff\xfe\n", 3);
    start();
    std::optional<ExitStatus> ended;
    // tryWait() gives a status once the process has ended, and the status is kept for the check
    // below. It has to show an end by SIGTERM, not the sleeper's normal exit.
    ASSERT_TRUE(serveMainQueueUntil([&] { return (ended = orphan->tryWait()).has_value(); }));
    EXPECT_EQ(ended, (ExitStatus{SIGTERM, true}));
    ASSERT_TRUE(serveMainQueueUntil([&] { return streams() == 1; }));
    // Looked at after the orphan has ended and the monitor's own stream has started, so that a
    // signal sent by mistake has had its chance to arrive. The sleeper is then killed so as not to
    // outlive the test.
    EXPECT_FALSE(ours->tryWait());
    ours->signal(SIGKILL);
}

TEST_F(MediaMonitorTest, QuittingEndsTheAdapterWithoutRestartOrPublication) {
    stay();
    print("{\"payload\":{\"title\":\"Song\"}}\n");
    start();
    // The published title shows that the adapter is running and has been read. The script sets its
    // TERM handler before it prints, so the ending below is sure to be noted.
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 1; }));
    // Emits the application's quit signal without ending the test's application. With a direct
    // connection the emission happens before this call returns.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    ASSERT_TRUE(serveMainQueueUntil([&] { return runs().size() == 2; }));
    EXPECT_EQ(runs().back(), "terminated");
    // An absence can only be waited out, so the limit is kept short instead of the usual 10 s. The
    // count below then shows that this exit, unlike one that comes by itself, published nothing.
    EXPECT_FALSE(pendingRestart(200ms));
    EXPECT_EQ(published_.size(), 1u);
}

TEST_F(MediaMonitorTest, SaysWhenTheAdapterIsMissing) {
    // SetUp() has just created the adapter, so it is taken away again before the monitor looks for
    // it.
    std::filesystem::remove_all(adapter_);
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return !logged().empty(); }));
    EXPECT_THAT(logged(), ElementsAre("adapter missing from the app bundle"));
    EXPECT_FALSE(pendingRestart(200ms));

    // The volume is still published.
    outputs_.change(speakers_, {0.25f, false});
    // No adapter has printed anything, so the first state comes from the change of the output
    // alone.
    ASSERT_TRUE(serveMainQueueUntil([&] { return !published_.empty(); }));
    EXPECT_EQ(published_.back().volume, 0.25f);
}

TEST_F(MediaMonitorTest, CarriesOutVolumeCommands) {
    monitor_ = MediaMonitor::create(platform());
    struct Case {
        FakeAudioOutputs::Output before;
        MediaCommandRecord command;
        FakeAudioOutputs::Output after;
    };
    // One step is 1/16: 0.5 becomes 0.5625. Steps stop at the ends, so 0.98 + 0.0625 gives 1.0 and
    // 0.03 - 0.0625 gives 0.0. Setting a volume above zero also lifts the mute, while setting zero
    // leaves it as it was.
    const Case cases[] = {
        {{0.98f, false}, {MediaCommandRecord::VolumeUp{}}, {1.0f, false}},
        {{0.5f, false}, {MediaCommandRecord::VolumeUp{}}, {0.5625f, false}},
        {{0.03f, false}, {MediaCommandRecord::VolumeDown{}}, {0.0f, false}},
        {{0.5f, true}, {MediaCommandRecord::SetVolume{0.5f}}, {0.5f, false}},
        {{0.5f, true}, {MediaCommandRecord::SetVolume{0.0f}}, {0.0f, true}},
        {{0.5f, false}, {MediaCommandRecord::ToggleMute{}}, {0.5f, true}},
        {{0.5f, true}, {MediaCommandRecord::ToggleMute{}}, {0.5f, false}},
    };
    monitor_->start();
    for (const auto& c : cases) {
        outputs_.change(speakers_, c.before);
        // Commands are given from another thread. The output is checked right after, without
        // serving the main queue, so a volume command has to be complete by the time perform()
        // returns.
        testing::runOffMainThread([&] { monitor_->perform(c.command); });
        EXPECT_EQ(outputs_.output(speakers_), c.after);
    }
}

TEST_F(MediaMonitorTest, SendsTrackCommandsToTheAdapter) {
    start();
    for (const auto& command : {MediaCommandRecord{MediaCommandRecord::PlayPause{}},
                                MediaCommandRecord{MediaCommandRecord::Next{}},
                                MediaCommandRecord{MediaCommandRecord::Previous{}}}) {
        testing::runOffMainThread([&] { monitor_->perform(command); });
    }
    std::vector<std::vector<std::string>> sends;
    for (const auto& command : processes_.commands()) {
        // Leaves out the /bin/ps call. The stream run isn't among these commands, so the three
        // sends are expected to be the entire list.
        if (command.path == "/usr/bin/perl") {
            sends.push_back(command.arguments);
        }
    }
    const std::string script = (adapter_ / "mediaremote-adapter.pl").string();
    const std::string framework = (adapter_ / "MediaRemoteAdapter.framework").string();
    // The last argument tells the commands apart: 2 for PlayPause, 4 for Next and 5 for Previous,
    // in the order they were performed.
    EXPECT_THAT(sends, ElementsAre(ElementsAre(script, framework, "send", "2"),
                                   ElementsAre(script, framework, "send", "4"),
                                   ElementsAre(script, framework, "send", "5")));
}

TEST_F(MediaMonitorTest, CallsTheTrackCommandsOfAPlayerOnTheMainThreadInTheFallback) {
    defaults_.set("VeskForceMediaFallback", true);
    bus_.set("org.mpris.MediaPlayer2.vlc", vlcPlaying);
    // Set before start(), so that no call can reach the player unchecked.
    bus_.onCall = [](const FakeMediaPlayers::Call&) { EXPECT_TRUE(mainQueue().isCurrent()); };
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return !published_.empty(); }));
    testing::runOffMainThread([&] {
        monitor_->perform({MediaCommandRecord::PlayPause{}});
        monitor_->perform({MediaCommandRecord::Next{}});
        monitor_->perform({MediaCommandRecord::Previous{}});
        // The volume belongs to the audio output even in the fallback. It shows below as 0.5625 on
        // the speakers and not as a fourth call to the player.
        monitor_->perform({MediaCommandRecord::VolumeUp{}});
    });
    ASSERT_TRUE(serveMainQueueUntil([&] { return bus_.calls().size() == 3; }));
    EXPECT_THAT(bus_.calls(),
                ElementsAre(FakeMediaPlayers::Call{"org.mpris.MediaPlayer2.vlc", "PlayPause"},
                            FakeMediaPlayers::Call{"org.mpris.MediaPlayer2.vlc", "Next"},
                            FakeMediaPlayers::Call{"org.mpris.MediaPlayer2.vlc", "Previous"}));
    // The poll that follows a command holds the fallback, and so what the test gave it.
    const int polls = bus_.listed();
    ASSERT_TRUE(serveMainQueueUntil([&] { return bus_.listed() > polls; }));
    EXPECT_EQ(outputs_.output(speakers_).volume, 0.5625f);
    // Neither a stream nor a send may reach the adapter's script while the fallback is forced.
    for (const auto& command : processes_.commands()) {
        EXPECT_NE(command.path, "/usr/bin/perl");
    }
}

// A player's change is polled and published on the main thread before the announcement returns,
// with the moment of its answer to the millisecond: a moment cut to the second would fall before a
// reading of the clock taken just ahead of it within the same second.
TEST_F(MediaMonitorTest, PublishesAPollOfTheFallbackAtOnceWithItsMomentToTheMillisecond) {
    defaults_.set("VeskForceMediaFallback", true);
    bus_.set("org.mpris.MediaPlayer2.vlc", vlcPlaying);
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return !published_.empty(); }));
    const auto now = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    // Repeats until the reading can tell milliseconds from whole seconds. From 12345 to 12347 a
    // moment cut to 12000 falls below the first reading and fails. At exactly 12000 the cut would
    // change nothing, and from 12990 to 13010 a cut moment of 13000 would lie between the two, so
    // such attempts are tried again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 100) << "the clock kept meeting whole seconds";
        const auto before = published_.size();
        const auto from = now();
        bus_.announce();
        const auto to = now();
        // The queue isn't served between the announcement and this check, so the one new state
        // must have been published during announce() itself.
        ASSERT_EQ(published_.size(), before + 1);
        ASSERT_TRUE(published_.back().elapsedAtMs);
        EXPECT_GE(*published_.back().elapsedAtMs, from);
        EXPECT_LE(*published_.back().elapsedAtMs, to);
        if (from % 1000 != 0 && from / 1000 == to / 1000) {
            break;
        }
    }
    EXPECT_EQ(published_.back().title, "Hymn");
    EXPECT_EQ(published_.back().elapsedS, 3.0);
}

// Once the fallback has found no player, an adapter that speaks again keeps its title, and the
// track commands go back to it.
TEST_F(MediaMonitorTest, LeavesTheFallbackWhenTheAdapterSpeaksAgain) {
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return streams() == 1; }));
    restartAfter(2s);
    // This releases the third silent run, whose exit brings in the fallback. No player was set on
    // the bus, so the fallback finds none.
    restartAfter(4s);
    ASSERT_TRUE(serveMainQueueUntil([&] { return bus_.listed() > 0; }));
    EXPECT_THAT(logged(), ElementsAre(switchMessage));

    // The run that speaks has to stay, as its exit would publish a state without the title. It
    // comes after 8 s, the delay that follows the third silent exit.
    stay();
    print("{\"payload\":{\"title\":\"Back\",\"playing\":true}}\n");
    restartAfter(8s);
    ASSERT_TRUE(serveMainQueueUntil(
        [&] { return !published_.empty() && published_.back().title == "Back"; }));

    // A player's change would make a fallback still there poll, and publish no title.
    bus_.announce();
    // Gives the test a later state to wait for. Its volume of 0.25 marks it as newer than the
    // announcement, so a title cleared by a poll would show in it.
    outputs_.change(speakers_, {0.25f, false});
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.back().volume == 0.25f; }));
    EXPECT_EQ(published_.back().title, "Back");

    testing::runOffMainThread([&] { monitor_->perform({MediaCommandRecord::PlayPause{}}); });
    const auto sent = processes_.commands();
    // The argument 2 is the adapter's PlayPause. Together with the empty list of calls below, it
    // shows that the command went to the adapter and not to a player.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Command& command) {
        return command.path == "/usr/bin/perl" && command.arguments.back() == "2";
    }));
    EXPECT_TRUE(bus_.calls().empty());
}

TEST_F(MediaMonitorTest, ShowsArtworkTheAdapterNamesByAddress) {
    const QByteArray cover = pngPicture({40, 20});
    const veskcore::Bytes picture(cover.begin(), cover.end());
    const std::string url = "https://i.example/cover.png";
    // Keeps the adapter running, so that the second state can only come from the artwork and not
    // from an exit.
    stay();
    print("{\"payload\":{\"title\":\"Song\",\"artworkURL\":\"" + url + "\"}}\n");
    start();
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 1; }));
    EXPECT_FALSE(published_[0].artworkId);

    // The download is answered by hand, after the first state has been seen without a picture. The
    // order is therefore fixed: the title first, the artwork once its bytes are there.
    downloader_.complete(url, picture);
    ASSERT_TRUE(serveMainQueueUntil([&] { return published_.size() == 2; }));
    EXPECT_EQ(published_[1].title, "Song");
    // The identifier is made from the downloaded PNG, whereas the picture handed to the handler is
    // a JPEG. This one keeps its size of 40 by 20.
    EXPECT_EQ(published_[1].artworkId, artworkIdentifier(picture));
    ASSERT_TRUE(artwork_);
    EXPECT_EQ(QImage::fromData(QByteArray(reinterpret_cast<const char*>(artwork_->data()),
                                          static_cast<qsizetype>(artwork_->size())),
                               "JPEG")
                  .size(),
              QSize(40, 20));
    EXPECT_THAT(downloader_.requested(), ElementsAre(url));
}

// Stands outside the fixture, which always gives a resource folder. The monitor isn't started, so
// a single send is all it is asked for. The log sink is made first, to catch a message from the
// monitor's creation as well.
TEST(MediaMonitorWithoutResources, DropsSendsSilently) {
    FakeLogSink log;
    FakeProcessRunner processes;
    FakeAudioOutputs outputs;
    FakeMediaPlayers players;
    FakeArtworkDownloader downloader;
    FakeUserDefaults defaults;
    const Settings settings(defaults);
    const auto monitor = MediaMonitor::create({.resources = std::nullopt,
                                               .settings = settings,
                                               .processes = processes,
                                               .audio = outputs,
                                               .players = players,
                                               .downloader = downloader,
                                               .pictures = sharedPictureReader(),
                                               .applicationNames = {},
                                               .main = mainQueue(),
                                               .clock = systemClock()});
    // Without resources there is no adapter directory, and so no script to run: the command ends
    // without a process and without a message.
    EXPECT_EQ(monitor->adapterDirectory(), std::nullopt);
    testing::runOffMainThread([&] { monitor->perform({MediaCommandRecord::Next{}}); });
    EXPECT_TRUE(processes.commands().empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace brindlex
