/*
 * Drives the extras handler through the Extras fixture, whose fakes stand in for the desktop, the
 * GPU, the power sources, the clock and the input poster. A test sets up the fakes and defaults,
 * connects callbacks, calls the handler as a phone or a timer would, lets queued work finish, and
 * then compares what came out. Pictures are checked by their header, wait in line per phone, are
 * decoded, and reach callbacks on the main thread, so HeldQueue and Deliveries make their order
 * observable. Tiles leave through the publish callback on timers that depend on a connected phone,
 * so the timer tests advance the clock by hand and RestingExtras records when each tile last went
 * out. Looking at the publications takes them away, so each look shows what is new since the last
 * one.
 */
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <nlohmann/json.hpp>

#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/testing/helpers.hpp>
#include <vesk_test_data.hpp>

#include "extras_fixture.hpp"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::calculator;
using testing::calculatorUrl;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Extras;
using ::testing::IsEmpty;
using testing::Published;

// A picture of that size in the format ("JPEG", "PNG").
std::vector<std::uint8_t> encoded(int width, int height, const char* format = "JPEG") {
    // The picture is one flat colour, so a test can vary the size and the format without caring
    // about the content. Both defaults matter to the callers: the handler accepts JPEG, and "PNG"
    // is asked for just to show a refusal.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Holds the pictures' queue until opened, so that what a phone sends meanwhile waits in line.
class HeldQueue {
  public:
    // The queued task blocks the serial queue on a shared future, so everything queued later stays
    // behind it. The lambda owns its own handle to the shared state, so it can still wake up after
    // this object and its promise are gone.
    explicit HeldQueue(SerialQueue& queue) {
        queue.async([opened = opened_.get_future().share()] { opened.wait(); });
    }
    // Leaving the scope releases the queue, also when a test returns early. The tests that use
    // this end the scope before they call settle(), because the queue can't work through its line
    // while it is held.
    ~HeldQueue() { open(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;

    // May be called more than once, as happens when a test opens the queue and the destructor
    // follows. The flag is needed because a second set_value on the same promise throws.
    void open() {
        if (!isOpen_) {
            isOpen_ = true;
            opened_.set_value();
        }
    }

  private:
    std::promise<void> opened_;
    bool isOpen_ = false;
};

// What reached the controller's side, in order: "mirror <phone> <page> <w>x<h>" and
// "tile <phone> <key> <w>x<h>".
struct Deliveries {
    explicit Deliveries(Extras& x) {
        // The callbacks keep the address of this object, so it has to stay where it was built and
        // live until the last delivery. Tests declare it after the fixture and settle before they
        // end, so no picture is still on its way when it is destroyed.
        x.connect({
            .onTileShot =
                [this, &x](const std::string& spki, const std::string& key, const QImage& image) {
                    EXPECT_TRUE(x.main.isCurrent());
                    seen.push_back("tile " + spki + " " + key + " " + size(image.size()));
                },
            .onMirror =
                [this, &x](const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                           const QImage& image) {
                    EXPECT_TRUE(x.main.isCurrent());
                    seen.push_back("mirror " + spki + " " + std::to_string(frame.page) + " " +
                                   size(image.size()));
                },
        });
    }
    // Also used by the tests to write the sizes they expect, so both sides of a comparison have
    // the same form, such as "40x30".
    static std::string size(QSize size) {
        return std::to_string(size.width()) + "x" + std::to_string(size.height());
    }

    std::vector<std::string> seen;  // on the main thread only
};

// Exactly one publication, of that tile with those members, or none when there is no tile.
void expectTile(const std::vector<Published>& published, const std::string& key,
                const std::optional<json>& tile) {
    if (tile) {
        EXPECT_THAT(published, ElementsAre(Published{key, *tile}));
    } else {
        EXPECT_THAT(published, IsEmpty());
    }
}

TEST(MacExtras, AllowsTheThreeActionsThenEachLauncherApp) {
    struct Case {
        std::optional<json> launcherApps;
        std::vector<std::string> allowed;
    };
    // A missing setting and an empty list both leave the three fixed actions. One entry that is
    // not a string discards the whole list, not just that entry: with the calculator and 7, the
    // calculator is not allowed either. Valid apps follow the fixed actions in the order of the
    // setting, each with the prefix "launch:".
    const Case cases[] = {
        {std::nullopt, {"mic.toggle", "display.sleep", "screensaver.start"}},
        {json::array(), {"mic.toggle", "display.sleep", "screensaver.start"}},
        {json{calculator, "firefox-esr"},
         {"mic.toggle", "display.sleep", "screensaver.start", "launch:" + calculator,
          "launch:firefox-esr"}},
        {json{calculator, 7}, {"mic.toggle", "display.sleep", "screensaver.start"}},
    };
    for (const auto& c : cases) {
        Extras x;
        // The setting is left untouched for nullopt, which tests an absent key as distinct from an
        // empty list.
        if (c.launcherApps) {
            x.defaults.set("launcherApps", *c.launcherApps);
        }
        std::vector<std::vector<std::string>> calls;
        x.connect({.onAllowedActions = [&](const std::vector<std::string>& names) {
            calls.push_back(names);
        }});
        x.publishAllowedActions();
        // One element means one call that carries the complete list; a call per app or a repeated
        // call would fail here.
        EXPECT_THAT(calls, ElementsAre(c.allowed));
    }
}

// Where the desktop has nothing that sleeps the displays or starts the screen saver, the log says
// why, and nothing else happens.
TEST(MacExtras, LogsWhyTheDesktopTookNoDisplayAction) {
    // Declared before the fixture, so it is there while the handler is built and is destroyed
    // after it.
    FakeLogSink log;
    Extras x;
    // The failure text is what the fake reports back, and the handler puts the action's name and a
    // colon before it. The two texts differ so that a mix-up between the actions would show.
    x.displaySleep.failure = "no X display to put to sleep";
    x.screenSaver.failure = "the screen saver did not start: no session bus";
    x.extras->perform("display.sleep", std::nullopt);
    x.extras->perform("screensaver.start", std::nullopt);
    x.settle();
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            LogLine{LogLevel::error, "extras", "display.sleep: no X display to put to sleep"},
            LogLine{LogLevel::error, "extras",
                    "screensaver.start: the screen saver did not start: no session bus"}));
    EXPECT_THAT(x.processes.commands(), IsEmpty());
    EXPECT_THAT(x.publications(), IsEmpty());
}

TEST(MacExtras, RunsActionsOnTheMainThreadByTheirExactName) {
    struct Case {
        std::string name;
        std::optional<std::string> argument;
        int displaySleeps;
        int screenSavers;
        std::vector<std::string> opened;
        std::vector<LogLine> logged;
    };
    // Names match exactly, including case, and an action that takes no argument ignores one. A
    // launch without an argument, or of an app that isn't installed, does nothing and logs
    // nothing, whereas an unknown name is logged. The form "launch:" plus the app belongs to the
    // list of allowed actions; here it is unknown, because perform wants "launch" with the app as
    // its argument. An empty name leaves the log text ending in a space.
    const Case cases[] = {
        {"display.sleep", std::nullopt, 1, 0, {}, {}},
        {"screensaver.start", "ignored", 0, 1, {}, {}},
        {"launch", calculator, 0, 0, {calculatorUrl}, {}},
        {"launch", std::nullopt, 0, 0, {}, {}},
        {"launch", "org.example.NotInstalled", 0, 0, {}, {}},
        {"Mic.Toggle",
         std::nullopt,
         0,
         0,
         {},
         {{LogLevel::error, "extras", "unknown action Mic.Toggle"}}},
        {"launch:" + calculator,
         std::nullopt,
         0,
         0,
         {},
         {{LogLevel::error, "extras", "unknown action launch:" + calculator}}},
        {"", std::nullopt, 0, 0, {}, {{LogLevel::error, "extras", "unknown action "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogSink log;
        Extras x;
        // A fresh log and fixture for each case keep the counts at zero or one, so an action that
        // also set off a different one would be caught.
        x.extras->perform(c.name, c.argument);
        x.settle();
        EXPECT_EQ(x.displaySleep.requests, c.displaySleeps);
        EXPECT_EQ(x.screenSaver.requests, c.screenSavers);
        EXPECT_THAT(x.processes.commands(), IsEmpty());
        EXPECT_EQ(x.workspace.opened(), c.opened);
        EXPECT_EQ(log.lines(), c.logged);
        EXPECT_THAT(x.publications(), IsEmpty());
    }
}

TEST(MacExtras, SendPromptRefusesWhileMessagesAreOffAndElseTypes) {
    testing::TemporaryFolder home;
    // Points the home folder at an empty temporary one, so that the search for the session can't
    // find a real session of whoever runs the tests. It is declared after the folder, so the
    // variable is restored before the folder is removed.
    testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    Extras x;
    // The first pass leaves the setting absent and the second stores false, both of which must
    // count as off. The same fixture serves both passes and the step after them, so turning the
    // setting on takes effect without building a new handler.
    for (const std::optional<json>& off : {std::optional<json>(), std::optional<json>(false)}) {
        if (off) {
            x.defaults.set("phonePromptsEnabled", *off);
        }
        EXPECT_EQ(x.extras->sendPrompt("4b1c", "run the tests"),
                  "Messages from your phone are off. Turn on Messages from Phone in the Brindlex "
                  "menu on this computer.");
    }
    // The refusal has to come before any work: neither a process nor a script may have run by now.
    // The returned text is what tells the phone why.
    EXPECT_THAT(x.processes.commands(), IsEmpty());
    EXPECT_THAT(x.scripts.sources(), IsEmpty());

    // On, it is up to the typing, which finds no session file in this home folder.
    x.defaults.set("phonePromptsEnabled", true);
    EXPECT_EQ(x.extras->sendPrompt("4b1c", "run the tests"),
              "Couldn't find this session's process on this computer.");
}

TEST(MacExtras, HandsOnOnlyPicturesThatDecodeAsAWholeJpeg) {
    // The broken pictures are all cut from this one. Dropping 20 bytes takes picture data along
    // with the end marker, while dropping 2 takes just the marker, FF D9, and leaves the data
    // complete.
    const auto good = encoded(40, 30);
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 20);
    std::vector<std::uint8_t> cutBeforeTheEnd(good.begin(), good.end() - 2);
    std::vector<std::uint8_t> trailing = good;
    trailing.insert(trailing.end(), {0x00, 0x17, 0xFF, 0xD8, 0xFF});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool delivered;
    };
    // Two rows guard against checking the last two bytes alone: the JPEG with extra bytes no
    // longer ends in its marker and must pass, while the text that does end in the marker must
    // not. The PNG decodes well but is the wrong format, so being decodable is not enough.
    const Case cases[] = {
        {"a JPEG", good, true},
        {"with bytes after its end marker", trailing, true},
        {"progressive", bytesOf(jpegPicture({40, 30}, true)), true},
        {"empty", {}, false},
        {"cut in its data", truncated, false},
        {"without its end marker", cutBeforeTheEnd, false},
        {"a PNG", encoded(40, 30, "PNG"), false},
        {"not a picture", {'{', '}', 0xFF, 0xD9}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogSink log;
        Extras x;
        std::vector<std::string> deliveries;
        x.connect({
            .onTileShot =
                [&](const std::string& spki, const std::string& key, const QImage& image) {
                    EXPECT_TRUE(x.main.isCurrent());
                    EXPECT_EQ(image.size(), QSize(40, 30));
                    deliveries.push_back("tile " + spki + " " + key);
                },
            .onMirror =
                [&](const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                    const QImage& image) {
                    EXPECT_TRUE(x.main.isCurrent());
                    EXPECT_EQ(frame.page, 2u);
                    EXPECT_EQ(frame.gridGap, 6.5);
                    EXPECT_EQ(image.size(), QSize(40, 30));
                    deliveries.push_back("mirror " + spki);
                },
        });
        // The same bytes go in as a frame and as a tile, so both paths must judge them alike. The
        // last two numbers come back in the callback as gridGap 6.5 and page 2, which shows that
        // the record reaches it along with the decoded image.
        x.extras->mirrorFrame("ab12", {c.bytes, 390, 844, 12, 100, 366, 500, 6.5, 2});
        x.extras->tileShot("ab12", "6F9619FF-8B86-D011-B42D-00C04FC964FF-2x1", c.bytes);
        x.settle();
        if (c.delivered) {
            EXPECT_THAT(
                deliveries,
                ElementsAre("mirror ab12", "tile ab12 6F9619FF-8B86-D011-B42D-00C04FC964FF-2x1"));
        } else {
            EXPECT_THAT(deliveries, IsEmpty());
        }
        // A picture that doesn't decode is dropped without a word, unlike one that is too large,
        // which is logged.
        EXPECT_THAT(log.lines(), IsEmpty());
    }
}

TEST(MacExtras, RefusesPicturesLargerThanAPhoneNeedsFromTheirHeader) {
    struct Case {
        QSize size;
        bool headerOnly;   // a small JPEG whose header declares the size
        bool mirrorFrame;  // taken as a mirror frame (at most 4096 pixels a side)
        bool tilePicture;  // taken as a tile picture (at most the whole grid at 3×: 2868 × 1320)
        bool progressive = false;
    };
    // The limits are inclusive and hold for each side on its own. 4096 passes as a frame and 4097
    // fails in either direction, even at 8 pixels across. For tiles, 2868 × 1320 passes, and one
    // more pixel of width or height is refused although the same picture is still fine as a frame.
    const Case cases[] = {
        {{5790, 5790}, true, false, false},
        // A few hundred bytes whose decoder would set aside gigabytes.
        {{40000, 40000}, true, false, false, true},
        {{4096, 8}, false, true, false},
        {{4097, 8}, false, false, false},
        {{8, 4097}, false, false, false},
        {{2868, 1320}, false, true, true},  // the largest tile
        {{2869, 8}, false, true, false},
        {{8, 1321}, false, true, false},
    };
    for (const auto& c : cases) {
        const std::string size = Deliveries::size(c.size);
        SCOPED_TRACE(size);
        // The huge sizes are merely declared in a header, so the test never has to hold such an
        // image; the others are real pictures, as some of them must decode.
        const auto bytes = c.headerOnly ? bytesOf(jpegDeclaring(c.size, c.progressive))
                                        : encoded(c.size.width(), c.size.height());
        FakeLogSink log;
        Extras x;
        Deliveries deliveries(x);
        x.extras->mirrorFrame("ab12", {bytes, 390, 844, 12, 100, 366, 500, 6.5, 2});
        // The tile comes from a different phone than the frame because refusals are logged once a
        // minute per phone. From the same phone, the second refusal would leave no line and the
        // count below would be wrong.
        x.extras->tileShot("cd34", "kind:cpu-2x1", bytes);
        x.settle();
        std::vector<std::string> expected;
        if (c.mirrorFrame) {
            expected.push_back("mirror ab12 2 " + size);
        }
        if (c.tilePicture) {
            expected.push_back("tile cd34 kind:cpu-2x1 " + size);
        }
        EXPECT_EQ(deliveries.seen, expected);
        // One line for each kind refused. For 2869 × 8 the frame is taken and the tile is not, so
        // the sum is 0 + 1; for 4097 × 8 it is 1 + 1.
        EXPECT_EQ(log.lines().size(), std::size_t{!c.mirrorFrame} + std::size_t{!c.tilePicture});
    }
}

TEST(MacExtras, LogsRefusedPicturesAtMostOnceAMinutePerPhone) {
    FakeLogSink log;
    Extras x;
    const auto huge = bytesOf(jpegDeclaring({5790, 5790}));
    // Sends the frame first, so when a phone's minute is free it is the frame's refusal that gets
    // logged and the tile's that stays silent.
    const auto refuseFrom = [&](const std::string& spki) {
        x.extras->mirrorFrame(spki, {huge, 390, 844, 12, 100, 366, 500, 6.5, 0});
        x.extras->tileShot(spki, "kind:cpu-2x1", huge);
    };
    const auto line = [](const std::string& what, const std::string& spki,
                         const std::string& limit) {
        return LogLine{LogLevel::error, "extras",
                       "refused a " + what + " of 5790x5790 pixels from phone " + spki + " (over " +
                           limit + "; logged once a minute per phone)"};
    };

    // 24 refusals in the same instant leave a single line. Settling before the clock moves makes
    // sure they are all dealt with at the earlier time.
    for (int i = 0; i < 12; ++i) {
        refuseFrom("ab12");
    }
    x.settle();
    // At 59 s the minute is not over, so these two refusals add nothing.
    x.clock.advance(59s);
    refuseFrom("ab12");
    x.settle();
    EXPECT_THAT(log.lines(), ElementsAre(line("mirror frame", "ab12", "4096x4096")));

    // Exactly 60 s after the logged line the phone may log again. The lone tile goes first and
    // uses up the new minute, so the frame after it is silent: frames and tiles share one limit.
    // The other phone has its own, and its first refusal is logged at once.
    x.clock.advance(1s);
    x.extras->tileShot("ab12", "kind:cpu-2x1", huge);
    refuseFrom("ab12");
    refuseFrom("cd34");
    x.settle();
    EXPECT_THAT(log.lines(), ElementsAre(line("mirror frame", "ab12", "4096x4096"),
                                         line("tile picture", "ab12", "2868x1320"),
                                         line("mirror frame", "cd34", "4096x4096")));
}

TEST(MacExtras, DecodesOnePictureOfAPhoneAtATimeAndOnlyTheNewestOfEachPlace) {
    Extras x;
    Deliveries deliveries(x);
    const auto frame = encoded(40, 30);
    {
        HeldQueue held(x.picturesQueue());
        // Pages 1 to 10 are the same place on the same phone, so each frame replaces the one
        // waiting and page 10 alone is decoded. For tiles the place includes the key: "one" keeps
        // its second picture, 16 × 8, while "two" waits separately.
        for (std::uint32_t page = 1; page <= 10; ++page) {
            x.extras->mirrorFrame("ab12", {frame, 390, 844, 12, 100, 366, 500, 6.5, page});
        }
        x.extras->tileShot("ab12", "one", encoded(8, 8));
        x.extras->tileShot("ab12", "one", encoded(16, 8));
        x.extras->tileShot("ab12", "two", encoded(8, 8));
        x.extras->mirrorFrame("cd34", {frame, 390, 844, 12, 100, 366, 500, 6.5, 7});
    }
    x.settle();
    // A frame keeps its place in line when a newer one replaces it; the phones take turns.
    EXPECT_THAT(deliveries.seen, ElementsAre("mirror ab12 10 40x30", "mirror cd34 7 40x30",
                                             "tile ab12 one 16x8", "tile ab12 two 8x8"));
}

TEST(MacExtras, APhonesWaitingPicturesAreCappedOldestFirst) {
    Extras x;
    Deliveries deliveries(x);
    const auto picture = encoded(8, 8);
    {
        HeldQueue held(x.picturesQueue());
        // Each key is a place of its own, so nothing is replaced and the line really grows. Of the
        // 130 pictures 128 stay: key0 and key1 are dropped, and key2 to key129 are delivered in
        // the order they were sent.
        for (int i = 0; i < 130; ++i) {
            x.extras->tileShot("ab12", "key" + std::to_string(i), picture);
        }
    }
    x.settle();
    std::vector<std::string> expected;
    for (int i = 2; i < 130; ++i) {
        expected.push_back("tile ab12 key" + std::to_string(i) + " 8x8");
    }
    EXPECT_EQ(deliveries.seen, expected);
}

// Pictures that get past their header's check: a progressive CMYK JPEG of 173 bytes whose decoder
// sets aside 134 MB, and one of 20,000 scans that takes a decoder 25 s. The first comes as a frame
// no larger than a phone's screen, the second not at all, and the phone's next frame still comes.
TEST(MacExtras, HandsOnAtMostAPhoneScreenOfAPictureThatGetsPastItsHeader) {
    FakeLogSink log;
    Extras x;
    Deliveries deliveries(x);
    // At 4096 a side it just meets the limit for frames and so gets as far as the decoder. The
    // same bytes sent as a tile are over 2868 × 1320 and are refused from the header.
    const auto cmyk = bytesOf(progressiveJpeg({4096, 4096}, 4, 1));
    const auto frame = [](std::vector<std::uint8_t> jpeg, std::uint32_t page) {
        return veskcore::MirrorFrameRecord{std::move(jpeg), 390, 844, 12, 100, 366, 500, 6.5, page};
    };
    x.extras->mirrorFrame("ab12", frame(cmyk, 1));
    x.extras->tileShot("ab12", "kind:cpu-2x1", cmyk);
    // Each frame is settled before the next is sent. Otherwise the newer one would take the place
    // of the one still waiting, and the costly pictures might never be tried.
    x.settle();
    x.extras->mirrorFrame("ab12", frame(bytesOf(progressiveJpeg({4096, 4096}, 1, 20000)), 2));
    x.settle();
    x.extras->mirrorFrame("ab12", frame(encoded(40, 30), 3));
    x.settle();
    // The frame arrives scaled down with its shape kept: 1945 × 1945 is 3,783,025 pixels, just
    // under the 3,785,760 of 2868 × 1320. Page 2 is missing and has no line in the log either,
    // since its header was within the limits.
    EXPECT_THAT(deliveries.seen, ElementsAre("mirror ab12 1 1945x1945", "mirror ab12 3 40x30"));
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "extras",
                                    "refused a tile picture of 4096x4096 pixels from phone ab12 "
                                    "(over 2868x1320; logged once a minute per phone)"}));
}

TEST(MacExtras, DeliversLayoutsOnTheMainThread) {
    Extras x;
    std::vector<std::pair<std::string, std::string>> layouts;
    // The text must arrive exactly as sent, so the comparison is by string and not by parsed JSON.
    x.connect({.onLayout = [&](const std::string& spki, const std::string& layout) {
        EXPECT_TRUE(x.main.isCurrent());
        layouts.emplace_back(spki, layout);
    }});
    x.extras->layoutReceived("ab12", R"([{"id":"x","title":"Page 1","tiles":[]}])");
    x.settle();
    EXPECT_THAT(layouts, ElementsAre(std::pair<std::string, std::string>(
                             "ab12", R"([{"id":"x","title":"Page 1","tiles":[]}])")));
}

TEST(MacExtras, SkipsEveryDeliveryWhoseCallbackIsAbsent) {
    Extras x;
    // Goes to the handler itself with no callback set. The test has no expectation of its own: it
    // passes when none of the calls below throws or crashes.
    x.extras->connect({});
    x.publishAllowedActions();
    x.extras->layoutReceived("ab12", "[]");
    x.extras->mirrorFrame("ab12", {encoded(8, 8), 1, 1, 0, 0, 1, 1, 0, 0});
    x.extras->tileShot("ab12", "key", encoded(8, 8));
    // The GPU and the battery need values here, because without them the tiles publish nothing and
    // the absent publish callback would never be put to the test.
    x.gpu.set(GpuLoad{3});
    x.power.setBattery(Battery{});
    x.tick(2s);
    x.system().publishBattery();
    x.settle();
}

TEST(MacExtras, PassesInputToRemoteInput) {
    Extras x;
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    // Input is handled on its own serial queue. An empty task run with sync returns after
    // everything queued before it, so the check that follows sees the finished result.
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.events(), IsEmpty());  // remote input is off

    x.extras->setRemoteInputEnabled(true);
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.events(), ElementsAre(PhoneEvent(PhoneKeyPress{*PhoneKey::named("tab")})));

    // The end of a phone's connection lets go of what it held, after what was queued before.
    x.extras->endPhoneInput();
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.releases(), ElementsAre(1u));
    // Remote input is still enabled here; the refusal stops events separately from that switch.
    // The count stays at the one key press from before.
    x.extras->refusePhoneInput(true);
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    x.remoteInputQueue().sync([] {});
    EXPECT_EQ(x.poster.events().size(), 1u);
}

TEST(MacExtras, StartPublishesTheAllowedActionsAtOnceAndTheTilesFromOneSecondOn) {
    Extras x;
    x.gpu.set(GpuLoad{21});
    // An empty Battery still gives a tile, one that says no battery is present. With nullopt there
    // would be no battery tile and its timer could not be observed.
    x.power.setBattery(Battery{});
    std::vector<std::vector<std::string>> allowed;
    x.connect({.onAllowedActions = [&](const std::vector<std::string>& names) {
        allowed.push_back(names);
    }});
    // The keys published since the last look: those of "vesk.extras" in order, and those of
    // "vesk.extras.slow", whose order against the others is not fixed.
    const auto keys = [&] {
        x.settle();
        std::pair<std::vector<std::string>, std::vector<std::string>> out;
        for (const auto& [key, data] : x.publications()) {
            (key == "git" || key == "github" || key == "ci" ? out.second : out.first)
                .push_back(key);
        }
        return out;
    };
    using Keys = std::pair<std::vector<std::string>, std::vector<std::string>>;

    x.extras->setPhonesConnected(true);
    x.extras->start();
    EXPECT_EQ(allowed.size(), 1u);  // before start returned
    EXPECT_EQ(keys(), Keys({"launcher"}, {}));
    // Stops one millisecond short, so the next step proves that the first tick comes at exactly 1
    // s and not merely by then.
    x.clock.advance(999ms);
    EXPECT_EQ(keys(), Keys());
    x.clock.advance(1ms);
    // Without gh, the CI tile keeps what it had.
    EXPECT_EQ(keys(), Keys({"gpu", "mic", "input", "prompts", "battery"}, {"git", "github"}));
    x.clock.advance(2s);
    EXPECT_EQ(keys(), Keys({"gpu", "mic", "input", "prompts"}, {}));
    // Every 2 s to 29 s with git at 11 s and 21 s, then at 31 s with the battery's second, the
    // two timers of "vesk.extras" in either order.
    Keys expected;
    Keys seen;
    // The clock stands at 3 s, so 13 steps of 2 s end at 29 s. Ticks at 11 s and 21 s fall within
    // that range, which gives git twice, while the battery's next turn at 31 s is still ahead.
    for (int i = 0; i < 13; ++i) {
        expected.first.insert(expected.first.end(), {"gpu", "mic", "input", "prompts"});
        x.clock.advance(2s);
        const auto tick = keys();
        seen.first.insert(seen.first.end(), tick.first.begin(), tick.first.end());
        seen.second.insert(seen.second.end(), tick.second.begin(), tick.second.end());
    }
    expected.second = {"git", "git"};
    EXPECT_EQ(seen, expected);
    x.clock.advance(2s);
    const auto last = keys();
    EXPECT_THAT(last.first,
                ::testing::UnorderedElementsAre("gpu", "mic", "input", "prompts", "battery"));
    EXPECT_THAT(last.second, ElementsAre("git"));
    EXPECT_EQ(allowed.size(), 1u);
}

TEST(MacExtras, TheTimedTilesWaitWhileNoPhoneIsConnected) {
    Extras x;
    x.gpu.set(GpuLoad{21});
    x.power.setBattery(Battery{});
    const auto keys = [&] {
        x.settle();
        std::multiset<std::string> out;
        for (const auto& [key, data] : x.publications()) {
            out.insert(key);
        }
        return out;
    };
    // A multiset, because the order between the queues is not fixed but the number of each key
    // matters: a second set of timers would publish a key twice and break the equality.
    const std::multiset<std::string> all = {"gpu",     "mic", "input", "prompts",
                                            "battery", "git", "github"};

    x.extras->start();
    EXPECT_EQ(keys(), std::multiset<std::string>{"launcher"});
    // 300 s is longer than the longest interval, so a timer still running without a phone would
    // show up, and every timed tile is due again when a phone connects.
    x.clock.advance(300s);
    EXPECT_THAT(keys(), IsEmpty());

    // A phone after the pause: every tile again, 1 s later, then on the usual beat.
    x.extras->setPhonesConnected(true);
    x.clock.advance(1s);
    EXPECT_EQ(keys(), all);
    x.clock.advance(2s);
    EXPECT_EQ(keys(), (std::multiset<std::string>{"gpu", "mic", "input", "prompts"}));

    // The last one leaves: nothing more, however long; the next one gets every tile anew.
    x.extras->setPhonesConnected(false);
    x.clock.advance(300s);
    EXPECT_THAT(keys(), IsEmpty());
    x.extras->setPhonesConnected(true);
    x.extras->setPhonesConnected(true);  // a second phone: no second set of timers
    x.clock.advance(1s);
    EXPECT_EQ(keys(), all);
}

// A handler with a GPU and no battery, with the time of each tile's last publication on its clock.
struct RestingExtras {
    using Keys = std::multiset<std::string>;

    RestingExtras() {
        x.gpu.set(GpuLoad{21});
        x.power.setBattery(Battery{});
        // Replaces the fixture's publish callback, so it has to fill x.published itself for
        // publications() to go on working. Tiles are published from more than one queue, hence the
        // locks. The inner scope lets go of the first before the second is taken, so the two are
        // never held together.
        x.connect({.publish = [this](const std::string& key, const std::string& text) {
            {
                std::lock_guard lock(mutex);
                lastPublished[key] = x.clock.now();
            }
            std::lock_guard lock(x.mutex);
            x.published.emplace_back(key, json::parse(text));
        }});
    }

    Keys published() {
        x.settle();
        Keys keys;
        for (const auto& [key, data] : x.publications()) {
            keys.insert(key);
        }
        return keys;
    }
    // Moves the clock in steps short enough for the times recorded to be those the timers had.
    void advance(Clock::Duration by) {
        // A single jump of 21 s would stamp every publication with the end time. In steps of 100
        // ms, each followed by settle(), the callback reads the clock close to when its timer was
        // due. The last step is cut to what is left, so 250 ms becomes 100, 100 and 50.
        for (Clock::Duration done{}; done < by; done += 100ms) {
            x.clock.advance(std::min<Clock::Duration>(100ms, by - done));
            x.settle();
        }
    }
    // Returns a copy made under the lock, so a caller can go through it while later publications
    // change the map.
    std::map<std::string, Clock::TimePoint> publishedAt() {
        x.settle();
        std::lock_guard lock(mutex);
        return lastPublished;
    }

    Extras x;
    std::mutex mutex;
    std::map<std::string, Clock::TimePoint> lastPublished;
};

// The agent keeps the tiles of before a rest and sends them to the phone that comes back; within a
// second they are replaced wherever they have grown older than their interval, so that the phone
// then sees no tile older than a phone that stayed would.
TEST(MacExtras, AReturningPhonesTilesAreFreshWithinASecond) {
    // "ci" never shows up in these runs, as gh is absent. The launcher tile isn't listed because
    // it has no interval, and the check at the end passes over it.
    const std::map<std::string, Clock::Duration> intervals = {
        {"gpu", 2s},      {"mic", 2s},  {"input", 2s},    {"prompts", 2s},
        {"battery", 30s}, {"git", 10s}, {"github", 120s}, {"ci", 120s},
    };
    struct Case {
        const char* name;
        Clock::Duration rest;
        RestingExtras::Keys overdue;  // older than their interval when the phone comes back
    };
    // The ages when the phone comes back follow from the last readings. After 3 s, at 24 s, just
    // the 2 s tiles are too old. After 15 s, at 36 s, git is 15 s old and the battery 35 s, both
    // past their intervals. After 600 s GitHub, last read at 1 s, is overdue too.
    const Case cases[] = {
        {"a moment", 3s, {"gpu", "mic", "input", "prompts"}},
        {"a quarter of a minute", 15s, {"gpu", "mic", "input", "prompts", "git", "battery"}},
        {"ten minutes", 600s, {"gpu", "mic", "input", "prompts", "git", "battery", "github"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestingExtras r;
        r.x.extras->setPhonesConnected(true);
        r.x.extras->start();
        r.advance(21s);  // the 2 s and git's tiles last at 21 s, the others at 1 s
        // Takes away what was published before the rest, so the next look shows what the rest
        // itself brought, which must be nothing.
        r.published();
        r.x.extras->setPhonesConnected(false);
        r.x.clock.advance(c.rest);
        EXPECT_THAT(r.published(), IsEmpty());

        r.x.extras->setPhonesConnected(true);
        r.advance(1s);
        EXPECT_EQ(r.published(), c.overdue);
        // Covers every tile recorded, including those not read again. After the 15 s rest GitHub
        // keeps its reading from 1 s and is 36 s old at 37 s, well within its 120 s.
        for (const auto& [key, at] : r.publishedAt()) {
            if (const auto interval = intervals.find(key); interval != intervals.end()) {
                EXPECT_LE(r.x.clock.now() - at, interval->second) << key;
            }
        }
    }
}

// A phone back within a timer's interval finds it on its beat: nothing is read again early (gh's
// searches above all), and what is overdue is read at once.
TEST(MacExtras, AReconnectKeepsEachTimersBeat) {
    RestingExtras r;
    using Keys = RestingExtras::Keys;
    r.x.extras->setPhonesConnected(true);
    r.x.extras->start();
    r.x.clock.advance(1s);
    // A superset, because the launcher tile and the other 2 s tiles were published as well. This
    // look also sets the common start of the beats at 1 s.
    EXPECT_THAT(r.published(), ::testing::IsSupersetOf({"github", "git", "battery", "gpu"}));
    r.x.clock.advance(20s);  // git read again at 11 s and 21 s
    r.published();
    r.x.extras->setPhonesConnected(false);
    r.x.clock.advance(4s);
    r.published();

    // Back at 25 s: the 2 s tick is overdue and runs at once; git waits for 31 s, the battery
    // for 31 s, GitHub for 121 s.
    r.x.extras->setPhonesConnected(true);
    EXPECT_EQ(r.published(), (Keys{"gpu", "mic", "input", "prompts"}));
    // Now at 30 s, one second before git is due. The 2 s tiles go on in the meantime, so the
    // checks from here on count single keys instead of comparing the whole set.
    r.x.clock.advance(5s);
    EXPECT_EQ(r.published().count("git"), 0u);
    r.x.clock.advance(1s);
    const Keys at31 = r.published();
    EXPECT_EQ(at31.count("git"), 1u);
    EXPECT_EQ(at31.count("battery"), 1u);
    // From 31 s to 120 s, and then one more second to 121 s, which is GitHub's first reading at 1
    // s plus its interval of 120 s. The reconnect must neither bring this forward nor start the
    // interval afresh.
    r.x.clock.advance(89s);
    EXPECT_EQ(r.published().count("github"), 0u);
    r.x.clock.advance(1s);
    EXPECT_EQ(r.published().count("github"), 1u);
}

TEST(MacExtras, PublishesTheInputAndPromptsSwitches) {
    struct Case {
        std::optional<bool> remoteInput;
        bool trusted;
        std::optional<bool> prompts;
        json input;
        json promptsTile;
    };
    // An absent switch is published as off. "trusted" comes from the input poster and is reported
    // whatever the switch says, so a phone can tell input that is on but not permitted from input
    // that is off. The double braces matter: a single pair of strings and values in one brace
    // would make a JSON array instead of an object.
    const Case cases[] = {
        {std::nullopt,
         true,
         std::nullopt,
         {{"enabled", false}, {"trusted", true}},
         {{"enabled", false}}},
        {true, false, false, {{"enabled", true}, {"trusted", false}}, {{"enabled", false}}},
        {false, true, true, {{"enabled", false}, {"trusted", true}}, {{"enabled", true}}},
    };
    for (const auto& c : cases) {
        Extras x;
        if (c.remoteInput) {
            x.defaults.set("remoteInputEnabled", *c.remoteInput);
        }
        if (c.prompts) {
            x.defaults.set("phonePromptsEnabled", *c.prompts);
        }
        x.poster.setTrusted(c.trusted);
        x.extras->publishInput();
        x.extras->publishPrompts();
        EXPECT_THAT(x.publications(),
                    ElementsAre(Published{"input", c.input}, Published{"prompts", c.promptsTile}));
    }
}

TEST(MacExtras, PublishesTheGpuLoadWithTheThermalTextOrNothing) {
    struct Case {
        std::optional<GpuLoad> load;
        std::optional<json> tile;
    };
    // Each thermal state has its own text in the tile. Without a load there is no publication at
    // all, not a tile with empty members, so the thermal state is never published alone.
    const Case cases[] = {
        {GpuLoad{40, ThermalState::nominal}, json{{"percent", 40.0}, {"thermal", "nominal"}}},
        {GpuLoad{33.5, ThermalState::fair}, json{{"percent", 33.5}, {"thermal", "fair"}}},
        {GpuLoad{10, ThermalState::serious}, json{{"percent", 10.0}, {"thermal", "serious"}}},
        {GpuLoad{7, ThermalState::critical}, json{{"percent", 7.0}, {"thermal", "critical"}}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile ? c.tile->dump() : "no load");
        Extras x;
        x.gpu.set(c.load);
        x.system().publishGPU();
        expectTile(x.publications(), "gpu", c.tile);
    }
}

TEST(MacExtras, PublishesTheBatteryOrItsAbsence) {
    const auto battery = [](int percent, bool charging, bool onAC) {
        return json{
            {"present", true}, {"percent", percent}, {"charging", charging}, {"on_ac", onAC}};
    };
    struct Case {
        const char* name;
        std::optional<Battery> battery;
        std::optional<json> tile;
    };
    // Without a battery the tile is cut down to "present", even though this one is on mains. That
    // differs from nullopt, where nothing is known and nothing is published.
    const Case cases[] = {
        {"charging on mains", Battery{true, 62, true, true}, battery(62, true, true)},
        {"on battery", Battery{true, 73, false, false}, battery(73, false, false)},
        {"no battery, on mains", Battery{.onAC = true}, json{{"present", false}}},
        {"no information", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Extras x;
        x.power.setBattery(c.battery);
        x.system().publishBattery();
        expectTile(x.publications(), "battery", c.tile);
    }
}

TEST(MacExtras, ReadsTheBatteryFromTheKernelsPowerSupplies) {
    const std::filesystem::path root = std::filesystem::path(VESK_TEST_DATA_DIR) / "power_supply";
    struct Case {
        const char* tree;
        std::optional<json> tile;
    };
    // Being unreadable has two outcomes. In the garbled tree the battery still counts and falls
    // back to 0 percent, not charging; in the misread tree the impossible capacity voids the whole
    // reading, so there is no tile. Two batteries make one tile with one percentage. A folder
    // without supplies means no battery, whereas a missing folder means no information.
    const Case cases[] = {
        {"charging-laptop",
         json{{"present", true}, {"percent", 57}, {"charging", true}, {"on_ac", true}}},
        {"full-laptop",
         json{{"present", true}, {"percent", 100}, {"charging", false}, {"on_ac", true}}},
        {"mouse-desktop", json{{"present", false}}},
        // A capacity that is no number, a mains supply that is off line, no status.
        {"garbled-laptop",
         json{{"present", true}, {"percent", 0}, {"charging", false}, {"on_ac", false}}},
        {"two-batteries-laptop",
         json{{"present", true}, {"percent", 20}, {"charging", false}, {"on_ac", false}}},
        {"misread-laptop", std::nullopt},  // a capacity no battery has
        {"", json{{"present", false}}},    // no supply at all
        {"no-such-folder", std::nullopt},
    };
    testing::TemporaryFolder empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        // An empty name stands for the empty temporary folder; appended to the root it would
        // instead give the folder that holds all the trees. The source is declared before the
        // fixture, which keeps a pointer to it, and so outlives it.
        SysfsPowerSources sysfs(*c.tree != '\0' ? root / c.tree : empty.path());
        Extras x({.power = &sysfs});
        std::vector<Published> published;
        x.connect({.publish = [&](const std::string& key, const std::string& text) {
            published.emplace_back(key, json::parse(text));
        }});
        x.system().publishBattery();
        expectTile(published, "battery", c.tile);
    }
}

}  // namespace
}  // namespace brindlex
