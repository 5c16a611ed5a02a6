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

SyntheticEvent moved(double dx, double dy) {
    return MouseEvent{.type = MouseEventType::mouseMoved, .dx = dx, .dy = dy};
}
SyntheticEvent dragged(double dx, double dy) {
    return MouseEvent{.type = MouseEventType::leftMouseDragged, .dx = dx, .dy = dy};
}
SyntheticEvent mouse(MouseEventType type, std::int64_t clickState = 0) {
    const bool right =
        type == MouseEventType::rightMouseDown || type == MouseEventType::rightMouseUp;
    return MouseEvent{.type = type,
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
    Harness() { defaults.set("remoteInputEnabled", true); }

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
        {"a move goes as far as the phone's, fractions and all, wherever the pointer is",
         {move(10, 0), 200ms, move(2.5, -2.5), 600ms, move(-4000, 4000)},
         {moved(10, 0), moved(2.5, -2.5), moved(-4000, 4000)}},
        {"scroll fractions wait until they make a pixel",
         {scroll(0.4, 0.4), scroll(0.4, 0.4), scroll(0.4, 0.4), scroll(0, 0.7), scroll(0, 0.2)},
         {wheel(1, 1), wheel(1, 0)}},
        {"a negative scroll keeps its negative fraction",
         {scroll(-1.7, 0), scroll(-0.4, 0)},
         {wheel(0, -1), wheel(0, -1)}},
        {"text by characters, a line feed as Return",
         {text("a\nb")},
         {charDown(u"a"), charUp(u"a"), keyDown(36), keyUp(36), charDown(u"b"), charUp(u"b")}},
        {"a letter with combining marks, an emoji family and a flag after it each go whole",
         {text("e\u0301\u0323"
               "\U0001F468\u200D\U0001F469\u200D\U0001F467"
               "\U0001F1F9\U0001F1F7")},
         {charDown(u"e\u0301\u0323"), charUp(u"e\u0301\u0323"), charDown(family), charUp(family),
          charDown(u"\U0001F1F9\U0001F1F7"), charUp(u"\U0001F1F9\U0001F1F7")}},
        {"the longest text", {text(longest)}, longestPosted},
        {"a carriage return and line feed is one character, not Return",
         {text("\r\n")},
         {charDown(u"\r\n"), charUp(u"\r\n")}},
        {"named keys ignore case and carry their modifiers",
         {key("Return", {"cmd", "shift"}), key("forwarddelete", {"alt", "ctrl"}), key("Z"),
          key("7", {"cmd", "cmd"})},
         {keyDown(36, flagCommand | flagShift), keyUp(36, flagCommand | flagShift),
          keyDown(117, flagAlternate | flagControl), keyUp(117, flagAlternate | flagControl),
          keyDown(6), keyUp(6), keyDown(26, flagCommand), keyUp(26, flagCommand)}},
        {"modifiers are compared exactly; others add nothing",
         {key("pagedown", {"Cmd", "option", "hyper", "fn"})},
         {keyDown(121), keyUp(121)}},
        {"the Kelvin sign lower-cases to k", {key("\u212A")}, {keyDown(40), keyUp(40)}},
        {"an unknown key posts nothing", {key("F5", {"cmd"}), key("abcdefghijklmnop")}, {}},
        {"a right double click leaves the left button up",
         {click(true, 2), move(1, 0)},
         {mouse(MouseEventType::rightMouseDown, 2), mouse(MouseEventType::rightMouseUp, 2),
          moved(1, 0)}},
        {"moves with the left button down drag, and stop after it goes up",
         {button(false, true), move(5, 5), button(false, false), move(5, 5)},
         {mouse(MouseEventType::leftMouseDown), dragged(5, 5), mouse(MouseEventType::leftMouseUp),
          moved(5, 5)}},
        {"a right button press does not drag",
         {button(true, true), move(1, 1), button(true, false)},
         {mouse(MouseEventType::rightMouseDown), moved(1, 1), mouse(MouseEventType::rightMouseUp)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogSink log;
        Harness h;
        h.run(c.steps);
        EXPECT_EQ(h.poster.events(), c.posted);
    }
}

TEST(RemoteInput, DropsEverythingSilentlyWhenOffOrUntrusted) {
    FakeLogSink log;
    for (const bool enabled : {false, true}) {
        Harness h;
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

TEST(RemoteInput, SetEnabledStoresTheSwitchAndAsksForTheDesktopsLeave) {
    Harness h;
    h.input.setEnabled(false);
    EXPECT_FALSE(h.defaults.boolean("remoteInputEnabled"));
    h.input.setEnabled(true);
    EXPECT_TRUE(h.defaults.boolean("remoteInputEnabled"));
    EXPECT_THAT(h.poster.trustRequests(), ElementsAre(std::nullopt, TrustRequest::ask));
}

// A leave granted before is taken up again at the start only while the switch is on, and never
// with a question to the user.
TEST(RemoteInput, RestoresTheDesktopsLeaveAtTheStartWhenSwitchedOn) {
    for (const bool enabled : {false, true}) {
        FakeUserDefaults defaults;
        defaults.set("remoteInputEnabled", enabled);
        Settings settings{defaults};
        FakeInputPoster poster;
        FakeClock clock;
        const RemoteInput input{settings, poster, clock};
        EXPECT_EQ(poster.trustRequests(),
                  enabled ? std::vector<std::optional<TrustRequest>>{TrustRequest::restore}
                          : std::vector<std::optional<TrustRequest>>{});
    }
}

TEST(RemoteInput, LogsUnknownKeysAsReceived) {
    FakeLogSink log;
    Harness h;
    h.run({key("F5"), key("Ärger", {"cmd"})});
    EXPECT_THAT(log.lines(), ElementsAre(LogLine{LogLevel::error, "input", "unknown key F5"},
                                         LogLine{LogLevel::error, "input", "unknown key Ärger"}));
}

TEST(RemoteInput, LogsTheArrivalRateAboutOnceASecond) {
    FakeLogSink log;
    Harness h;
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
