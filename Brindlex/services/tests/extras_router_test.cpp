/*
 * Drives an ExtrasRouter through the Extras fixture, with fakes for the clock, the log, the
 * settings and the input poster. What a phone sends goes in through calls on x.extras; pictures
 * are checked and decoded on a queue of their own, and the results reach the connected callbacks
 * on the main thread. So a test connects first, sends, calls settle() to let the queued work
 * finish, and then compares what arrived and what was logged. Input events take another queue,
 * which the last test waits for itself.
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
#include <brindlex/services/extras_router.hpp>
#include <brindlex/testing/helpers.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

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
    // A picture of one colour keeps the files small and quick to make. The buffer writes straight
    // into bytes, which is copied out at the end.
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
    // The queued job keeps its own share of the future, so it doesn't refer to this object. As the
    // queue is serial, everything queued after the job waits behind it.
    explicit HeldQueue(SerialQueue& queue) {
        queue.async([opened = opened_.get_future().share()] { opened.wait(); });
    }
    // Leaving the scope opens the queue even if a test ends early, so the waiting job can't block
    // it for good. The tests close that scope before they call settle().
    ~HeldQueue() { open(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;

    void open() {
        // A promise can be set just once; a second set_value would throw, and from the destructor
        // that would end the program. The flag makes an explicit open() followed by the destructor
        // harmless.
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
    // The callbacks keep pointers to this object and to x, so it must stay where it is while x can
    // still deliver. The tests declare it after x and settle before it goes out of scope.
    explicit Deliveries(Extras& x) {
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
    static std::string size(QSize size) {
        return std::to_string(size.width()) + "x" + std::to_string(size.height());
    }

    std::vector<std::string> seen;  // on the main thread only
};

TEST(ExtrasRouter, SendPromptRefusesWhileMessagesAreOffAndElseTypes) {
    testing::TemporaryFolder home;
    // HOME is set before Extras is made, so that the search for the session can't find the real
    // session files of whoever runs the tests.
    testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    Extras x;
    // Two ways to be off: the setting was never stored, and it is stored as false. The first shows
    // that messages are off until someone turns them on.
    for (const std::optional<json>& off : {std::optional<json>(), std::optional<json>(false)}) {
        if (off) {
            x.defaults.set("phonePromptsEnabled", *off);
        }
        EXPECT_EQ(x.extras->sendPrompt("4b1c", "run the tests"),
                  "Messages from your phone are off. Turn on Messages from Phone in the Brindlex "
                  "menu on this computer.");
    }
    // The refusal comes before anything is run: neither a process nor a script was started.
    EXPECT_THAT(x.processes.commands(), IsEmpty());
    EXPECT_THAT(x.scripts.sources(), IsEmpty());

    // On, it is up to the typing, which finds no session file in this home folder.
    x.defaults.set("phonePromptsEnabled", true);
    // The same Extras now gives another answer, so the setting is read at each call and not just
    // at the start.
    EXPECT_EQ(x.extras->sendPrompt("4b1c", "run the tests"),
              "Couldn't find this session's process on this computer.");
}

TEST(ExtrasRouter, HandsOnOnlyPicturesThatDecodeAsAWholeJpeg) {
    const auto good = encoded(40, 30);
    // Without its last 20 bytes the JPEG loses its end marker and some data; without its last 2 it
    // loses just the marker, FF D9. The bytes appended to the third variant include FF D8 FF, the
    // start of another JPEG, which must not disturb the whole one before it.
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 20);
    std::vector<std::uint8_t> cutBeforeTheEnd(good.begin(), good.end() - 2);
    std::vector<std::uint8_t> trailing = good;
    trailing.insert(trailing.end(), {0x00, 0x17, 0xFF, 0xD8, 0xFF});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool delivered;
    };
    // The last case ends in FF D9 as a JPEG does, so finding the end marker is not enough: the
    // bytes must decode too. The PNG is a whole picture, but in a format that isn't taken.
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
        // The same bytes go in both ways, as a frame and as a tile picture. The last two numbers
        // are the grid gap and the page, which the callback compares to show that the frame's
        // other fields travel with its picture.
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
        // A picture that doesn't decode is dropped without a log line; the tests below expect
        // lines for pictures refused for their size.
        EXPECT_THAT(log.lines(), IsEmpty());
    }
}

TEST(ExtrasRouter, RefusesPicturesLargerThanAPhoneNeedsFromTheirHeader) {
    struct Case {
        QSize size;
        bool headerOnly;   // a small JPEG whose header declares the size
        bool mirrorFrame;  // taken as a mirror frame (at most 4096 pixels a side)
        bool tilePicture;  // taken as a tile picture (at most the whole grid at 3×: 2868 × 1320)
        bool progressive = false;
    };
    // The pairs lie on either side of a limit: 4096 is taken as a frame's side and 4097 is not, in
    // width and in height; 2868 x 1320 is taken as a tile, but one pixel more either way is not. A
    // tile picture over its limit can still be a valid frame.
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
        const auto bytes = c.headerOnly ? bytesOf(jpegDeclaring(c.size, c.progressive))
                                        : encoded(c.size.width(), c.size.height());
        FakeLogSink log;
        Extras x;
        Deliveries deliveries(x);
        // Two phones, because refusals are logged once a minute per phone: from a single phone,
        // the second refusal of the same case would leave no line and the count below would be
        // off.
        x.extras->mirrorFrame("ab12", {bytes, 390, 844, 12, 100, 366, 500, 6.5, 2});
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
        // One line for each refusal: 4097x8 is refused both ways and gives 2, 2869x8 only as a
        // tile and gives 1, and 2868x1320 gives none.
        EXPECT_EQ(log.lines().size(), std::size_t{!c.mirrorFrame} + std::size_t{!c.tilePicture});
    }
}

TEST(ExtrasRouter, LogsRefusedPicturesAtMostOnceAMinutePerPhone) {
    FakeLogSink log;
    Extras x;
    const auto huge = bytesOf(jpegDeclaring({5790, 5790}));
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

    // 24 refused pictures from one phone in the same minute. They leave a single line, which names
    // the first one, a mirror frame.
    for (int i = 0; i < 12; ++i) {
        refuseFrom("ab12");
    }
    x.settle();
    // The fake clock stands at 59 s after the first line, so nothing may be added yet. One more
    // second makes it a full minute, which is enough for the next line.
    x.clock.advance(59s);
    refuseFrom("ab12");
    x.settle();
    EXPECT_THAT(log.lines(), ElementsAre(line("mirror frame", "ab12", "4096x4096")));

    x.clock.advance(1s);
    // The tile picture goes first this time, so the new line names it and the frame right after
    // adds none: both kinds share one limit. The other phone has its own and is logged at once.
    x.extras->tileShot("ab12", "kind:cpu-2x1", huge);
    refuseFrom("ab12");
    refuseFrom("cd34");
    x.settle();
    EXPECT_THAT(log.lines(), ElementsAre(line("mirror frame", "ab12", "4096x4096"),
                                         line("tile picture", "ab12", "2868x1320"),
                                         line("mirror frame", "cd34", "4096x4096")));
}

TEST(ExtrasRouter, DecodesOnePictureOfAPhoneAtATimeAndOnlyTheNewestOfEachPlace) {
    Extras x;
    Deliveries deliveries(x);
    const auto frame = encoded(40, 30);
    {
        // While the queue is held, nothing is decoded, so all the pictures below meet in the
        // waiting line. Without it, some might be decoded before the newer ones replace them.
        HeldQueue held(x.picturesQueue());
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

TEST(ExtrasRouter, APhonesWaitingPicturesAreCappedOldestFirst) {
    Extras x;
    Deliveries deliveries(x);
    const auto picture = encoded(8, 8);
    {
        HeldQueue held(x.picturesQueue());
        // Every picture has its own key, so none replaces another and the line really grows. At
        // most 128 wait per phone: of 130, key0 and key1 are dropped and key2 to key129 arrive in
        // the order sent.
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
TEST(ExtrasRouter, HandsOnAtMostAPhoneScreenOfAPictureThatGetsPastItsHeader) {
    FakeLogSink log;
    Extras x;
    Deliveries deliveries(x);
    // Its 4096x4096 is just within the limit for a frame, so the header check lets it through, but
    // too large for a tile picture, which is refused before any decoding.
    const auto cmyk = bytesOf(progressiveJpeg({4096, 4096}, 4, 1));
    const auto frame = [](std::vector<std::uint8_t> jpeg, std::uint32_t page) {
        return veskcore::MirrorFrameRecord{std::move(jpeg), 390, 844, 12, 100, 366, 500, 6.5, page};
    };
    x.extras->mirrorFrame("ab12", frame(cmyk, 1));
    x.extras->tileShot("ab12", "kind:cpu-2x1", cmyk);
    // Settling after each frame matters: a newer frame replaces one that still waits, so without
    // it the first two might never reach the decoder.
    x.settle();
    x.extras->mirrorFrame("ab12", frame(bytesOf(progressiveJpeg({4096, 4096}, 1, 20000)), 2));
    x.settle();
    x.extras->mirrorFrame("ab12", frame(encoded(40, 30), 3));
    x.settle();
    // Page 1 arrives scaled down with its square shape kept, and page 2 is missing. Page 3 shows
    // that giving up on a picture doesn't hold up the ones after it, and the log below that giving
    // up leaves no line.
    EXPECT_THAT(deliveries.seen, ElementsAre("mirror ab12 1 1945x1945", "mirror ab12 3 40x30"));
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "extras",
                                    "refused a tile picture of 4096x4096 pixels from phone ab12 "
                                    "(over 2868x1320; logged once a minute per phone)"}));
}

TEST(ExtrasRouter, DeliversLayoutsOnTheMainThread) {
    Extras x;
    std::vector<std::pair<std::string, std::string>> layouts;
    x.connect({.onLayout = [&](const std::string& spki, const std::string& layout) {
        EXPECT_TRUE(x.main.isCurrent());
        layouts.emplace_back(spki, layout);
    }});
    // The layout is handed on as the text that came, with the phone's identity beside it, so the
    // same text is expected back.
    x.extras->layoutReceived("ab12", R"([{"id":"x","title":"Page 1","tiles":[]}])");
    x.settle();
    EXPECT_THAT(layouts, ElementsAre(std::pair<std::string, std::string>(
                             "ab12", R"([{"id":"x","title":"Page 1","tiles":[]}])")));
}

TEST(ExtrasRouter, SkipsEveryDeliveryWhoseCallbackIsAbsent) {
    Extras x;
    // Connects with no callback at all and then sets off deliveries of several kinds. Nothing is
    // compared: the test passes if none of them throws or crashes for lack of a receiver.
    x.extras->connect({});
    x.publishAllowedActions();
    x.extras->layoutReceived("ab12", "[]");
    x.extras->mirrorFrame("ab12", {encoded(8, 8), 1, 1, 0, 0, 1, 1, 0, 0});
    x.extras->tileShot("ab12", "key", encoded(8, 8));
    x.gpu.set(GpuLoad{3});
    x.power.setBattery(Battery{});
    x.tick(2s);
    x.system().publishBattery();
    x.settle();
}

TEST(ExtrasRouter, PassesInputToRemoteInput) {
    Extras x;
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    // An empty job run with sync returns once the jobs queued before it are done, so the check
    // can't look too early. That matters most here, where nothing is expected: an event still on
    // its way would go unnoticed.
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.events(), IsEmpty());  // remote input is off

    x.remoteInput.setRemoteInputEnabled(true);
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.events(), ElementsAre(PhoneEvent(PhoneKeyPress{*PhoneKey::named("tab")})));

    // The end of a phone's connection lets go of what it held, after what was queued before.
    x.remoteInput.endPhoneInput();
    x.remoteInputQueue().sync([] {});
    EXPECT_THAT(x.poster.releases(), ElementsAre(1u));
    // Remote input is still on, yet the next key must not get through. The count stays at 1, the
    // key from before, as the poster's events add up over the test.
    x.remoteInput.refusePhoneInput(true);
    x.extras->input({veskcore::InputEventRecord::Key{"tab", {}}});
    x.remoteInputQueue().sync([] {});
    EXPECT_EQ(x.poster.events().size(), 1u);
}

}  // namespace
}  // namespace brindlex
