#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/remote_input.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Record = veskcore::InputEventRecord;

// One display the size of a laptop's.
const Rect laptop{0, 0, 1440, 900};
// A second one to its right, taller.
const Rect external{1440, 0, 1920, 1080};

Record move(double dx, double dy) {
    return {Record::Move{dx, dy}};
}
Record scroll(double dx, double dy) {
    return {Record::Scroll{dx, dy}};
}
Record text(std::string t) {
    return {Record::Text{std::move(t)}};
}
Record key(std::string name, std::vector<std::string> modifiers = {}) {
    return {Record::Key{std::move(name), std::move(modifiers)}};
}
Record button(bool right, bool down) {
    return {Record::Button{right, down}};
}
Record click(bool right, std::uint8_t count) {
    return {Record::Click{right, count}};
}

SyntheticEvent moved(double x, double y, std::int64_t dx, std::int64_t dy) {
    return MouseEvent{
        .type = MouseEventType::mouseMoved, .location = {x, y}, .deltaX = dx, .deltaY = dy};
}
SyntheticEvent dragged(double x, double y, std::int64_t dx, std::int64_t dy) {
    return MouseEvent{
        .type = MouseEventType::leftMouseDragged, .location = {x, y}, .deltaX = dx, .deltaY = dy};
}
SyntheticEvent mouse(MouseEventType type, double x, double y, std::int64_t clickState = 0) {
    const bool right =
        type == MouseEventType::rightMouseDown || type == MouseEventType::rightMouseUp;
    return MouseEvent{.type = type,
                      .location = {x, y},
                      .button = right ? MouseButton::right : MouseButton::left,
                      .clickState = clickState};
}
SyntheticEvent wheel(std::int32_t vertical, std::int32_t horizontal) {
    return ScrollEvent{vertical, horizontal};
}
SyntheticEvent keyDown(std::uint16_t code, EventFlags flags = 0) {
    return KeyEvent{.keyCode = code, .down = true, .flags = flags};
}
SyntheticEvent keyUp(std::uint16_t code, EventFlags flags = 0) {
    return KeyEvent{.keyCode = code, .down = false, .flags = flags};
}
SyntheticEvent charDown(std::u16string t) {
    return KeyEvent{.keyCode = 0, .down = true, .text = std::move(t)};
}
SyntheticEvent charUp(std::u16string t) {
    return KeyEvent{.keyCode = 0, .down = false, .text = std::move(t)};
}

// A step of a case: an event from the phone, or time passing.
using Step = std::variant<Record, Clock::Duration>;

struct Harness {
    explicit Harness(std::vector<Rect> displays, Point pointer = {100, 100}) {
        defaults.set("remoteInputEnabled", true);
        poster.setDisplays(std::move(displays));
        poster.setPointerLocation(pointer);
    }

    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            if (const auto* event = std::get_if<Record>(&step)) {
                input.handle(*event);
                TestAccess<RemoteInput>::queue(input).sync(
                    [] {});  // processed before the clock moves on
            } else {
                clock.advance(std::get<Clock::Duration>(step));
            }
        }
    }

    FakeUserDefaults defaults;
    Settings settings{defaults};
    FakeInputPoster poster;
    FakeClock clock;
    RemoteInput input{settings, poster, clock};
};

TEST(RemoteInput, PostsEachEventAsTheDesktopsPointerAndKeyEvents) {
    struct Case {
        const char* name;
        std::vector<Rect> displays;
        Point pointer;
        std::vector<Step> steps;
        std::vector<SyntheticEvent> posted;
    };
    const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The longest text the core lets through, 256 bytes: 32 times a letter with a combining
    // accent, an emoji and a line feed.
    std::string longest;
    std::vector<SyntheticEvent> longestPosted;
    for (int i = 0; i < 32; ++i) {
        longest += "e\u0301\U0001F600\n";
        longestPosted.insert(longestPosted.end(),
                             {charDown(u"e\u0301"), charUp(u"e\u0301"), charDown(u"\U0001F600"),
                              charUp(u"\U0001F600"), keyDown(36), keyUp(36)});
    }
    ASSERT_EQ(longest.size(), 256u);
    const Case cases[] = {
        {"a move within 0.5 s starts where the last one went, not where the system is",
         {laptop},
         {100, 100},
         {move(10, 0), 200ms, move(10, 0)},
         {moved(110, 100, 10, 0), moved(120, 100, 10, 0)}},
        {"after 0.5 s the system's pointer counts again",
         {laptop},
         {100, 100},
         {move(10, 0), 500ms, move(10, 0)},
         {moved(110, 100, 10, 0), moved(110, 100, 10, 0)}},
        {"off the right edge of the only display",
         {laptop},
         {1430, 500},
         {move(50, 0)},
         {moved(1439, 500, 50, 0)}},
        {"onto a second display to the right",
         {laptop, external},
         {1430, 500},
         {move(50, 0)},
         {moved(1480, 500, 50, 0)}},
        {"above two displays: onto the nearer one",
         {laptop, external},
         {2000, 10},
         {move(0, -60)},
         {moved(2000, 0, 0, -60)}},
        {"above the seam of two displays: onto the first listed",
         {Rect{0, 0, 1000, 800}, Rect{1000, 0, 1000, 800}},
         {1000, 10},
         {move(0, -50)},
         {moved(999, 0, 0, -50)}},
        {"no display leaves the point alone",
         {},
         {5, 5},
         {move(-4000, 4000)},
         {moved(-3995, 4005, -4000, 4000)}},
        {"deltas round halves away from zero",
         {laptop},
         {100, 100},
         {move(2.5, -2.5), move(-2.5, 0.25)},
         {moved(102.5, 97.5, 3, -3), moved(100, 97.75, -3, 0)}},
        {"scroll fractions wait until they make a pixel",
         {laptop},
         {100, 100},
         {scroll(0.4, 0.4), scroll(0.4, 0.4), scroll(0.4, 0.4), scroll(0, 0.7), scroll(0, 0.2)},
         {wheel(1, 1), wheel(1, 0)}},
        {"a negative scroll keeps its negative fraction",
         {laptop},
         {100, 100},
         {scroll(-1.7, 0), scroll(-0.4, 0)},
         {wheel(0, -1), wheel(0, -1)}},
        {"text by characters, a line feed as Return",
         {laptop},
         {100, 100},
         {text("a\nb")},
         {charDown(u"a"), charUp(u"a"), keyDown(36), keyUp(36), charDown(u"b"), charUp(u"b")}},
        {"a letter with combining marks, an emoji family and a flag after it each go whole",
         {laptop},
         {100, 100},
         {text("e\u0301\u0323"
               "\U0001F468\u200D\U0001F469\u200D\U0001F467"
               "\U0001F1F9\U0001F1F7")},
         {charDown(u"e\u0301\u0323"), charUp(u"e\u0301\u0323"), charDown(family), charUp(family),
          charDown(u"\U0001F1F9\U0001F1F7"), charUp(u"\U0001F1F9\U0001F1F7")}},
        {"the longest text", {laptop}, {100, 100}, {text(longest)}, longestPosted},
        {"a carriage return and line feed is one character, not Return",
         {laptop},
         {100, 100},
         {text("\r\n")},
         {charDown(u"\r\n"), charUp(u"\r\n")}},
        {"named keys ignore case and carry their modifiers",
         {laptop},
         {100, 100},
         {key("Return", {"cmd", "shift"}), key("forwarddelete", {"alt", "ctrl"}), key("Z"),
          key("7", {"cmd", "cmd"})},
         {keyDown(36, flagCommand | flagShift), keyUp(36, flagCommand | flagShift),
          keyDown(117, flagAlternate | flagControl), keyUp(117, flagAlternate | flagControl),
          keyDown(6), keyUp(6), keyDown(26, flagCommand), keyUp(26, flagCommand)}},
        {"modifiers are compared exactly; others add nothing",
         {laptop},
         {100, 100},
         {key("pagedown", {"Cmd", "option", "hyper", "fn"})},
         {keyDown(121), keyUp(121)}},
        {"the Kelvin sign lower-cases to k",
         {laptop},
         {100, 100},
         {key("\u212A")},
         {keyDown(40), keyUp(40)}},
        {"an unknown key posts nothing",
         {laptop},
         {100, 100},
         {key("F5", {"cmd"}), key("abcdefghijklmnop")},
         {}},
        {"a right double click leaves the left button up",
         {laptop},
         {300, 200},
         {click(true, 2), move(1, 0)},
         {mouse(MouseEventType::rightMouseDown, 300, 200, 2),
          mouse(MouseEventType::rightMouseUp, 300, 200, 2), moved(301, 200, 1, 0)}},
        {"moves with the left button down drag, and stop after it goes up",
         {laptop},
         {300, 200},
         {button(false, true), move(5, 5), button(false, false), move(5, 5)},
         {mouse(MouseEventType::leftMouseDown, 300, 200), dragged(305, 205, 5, 5),
          mouse(MouseEventType::leftMouseUp, 305, 205), moved(310, 210, 5, 5)}},
        {"a right button press does not drag",
         {laptop},
         {300, 200},
         {button(true, true), move(1, 1), button(true, false)},
         {mouse(MouseEventType::rightMouseDown, 300, 200), moved(301, 201, 1, 1),
          mouse(MouseEventType::rightMouseUp, 301, 201)}},
        {"a click after the cache ran out happens where the system's pointer is",
         {laptop},
         {300, 200},
         {move(1, 1), 600ms, click(false, 1)},
         {moved(301, 201, 1, 1), mouse(MouseEventType::leftMouseDown, 300, 200, 1),
          mouse(MouseEventType::leftMouseUp, 300, 200, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogSink log;
        Harness h(c.displays, c.pointer);
        h.run(c.steps);
        EXPECT_EQ(h.poster.events(), c.posted);
    }
}

TEST(RemoteInput, DropsEverythingSilentlyWhenOffOrUntrusted) {
    FakeLogSink log;
    for (const bool enabled : {false, true}) {
        Harness h({laptop});
        h.defaults.remove("remoteInputEnabled");
        if (enabled) {
            h.defaults.set("remoteInputEnabled", true);
            h.poster.setTrusted(false);
        }
        for (int i = 0; i < 30; ++i) {
            h.run({move(1, 1), key("nosuchkey"), 40ms});
        }
        EXPECT_THAT(h.poster.events(), IsEmpty());
    }
    // Neither unknown keys nor the statistics were logged.
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(RemoteInput, SetEnabledStoresTheSwitch) {
    Harness h({laptop});
    h.input.setEnabled(false);
    EXPECT_FALSE(h.defaults.boolean("remoteInputEnabled"));
    h.input.setEnabled(true);
    EXPECT_TRUE(h.defaults.boolean("remoteInputEnabled"));
}

TEST(RemoteInput, LogsUnknownKeysAsReceived) {
    FakeLogSink log;
    Harness h({laptop});
    h.run({key("F5"), key("Ärger", {"cmd"})});
    EXPECT_THAT(log.lines(), ElementsAre(LogLine{LogLevel::error, "input", "unknown key F5"},
                                         LogLine{LogLevel::error, "input", "unknown key Ärger"}));
}

TEST(RemoteInput, LogsTheArrivalRateAboutOnceASecond) {
    FakeLogSink log;
    Harness h({laptop});
    // Every 40 ms for 2 s; then a pause of 3 s, whose gap counts in the next line.
    for (int i = 0; i < 50; ++i) {
        h.run({40ms, move(1, 0)});
    }
    h.run({3s, move(1, 0), 10ms, move(1, 0)});
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            LogLine{LogLevel::info, "input", "input: 25 events in 1.00 s, longest gap 40 ms"},
            LogLine{LogLevel::info, "input", "input: 25 events in 1.00 s, longest gap 40 ms"},
            LogLine{LogLevel::info, "input", "input: 1 events in 3.00 s, longest gap 3000 ms"}));
}

}  // namespace
}  // namespace brindlex
