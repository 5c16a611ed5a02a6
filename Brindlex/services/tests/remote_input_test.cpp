/*
 * Tests how RemoteInput turns the phone's records into the events a poster takes, with a fake
 * poster, clock, settings store and log standing in for the desktop. Records enter through
 * `handle` and are worked off on an input queue; syncing an empty task on that queue lets a test
 * wait until they are processed and then compare exact results. Harness wires the parts together
 * and plays steps, records or passing time, through them. Gate blocks the same queue where events
 * have to pile up first. The cases cover translation, the switch and the desktop's trust, logging,
 * and what is dropped when a phone goes, is refused or sends too much.
 */
#include <chrono>
#include <future>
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
// The first flag picks the button and the second its state: button(false, true) is the left button
// going down.
Record button(bool right, bool down) {
    return {Record::Button{right, down}};
}
Record click(bool right, std::uint8_t count) {
    return {Record::Click{right, count}};
}

PhoneEvent moved(double dx, double dy) {
    return PhoneMove{dx, dy};
}
// Takes the vertical amount first, the reverse of scroll(dx, dy): scroll(-1.7, 0) is expected as
// wheel(0, -1).
PhoneEvent wheel(std::int32_t vertical, std::int32_t horizontal) {
    return PhoneScroll{vertical, horizontal};
}
// Takes a string because one character as the user sees it may be several code points, such as a
// letter and its accent.
PhoneEvent typed(std::u32string character) {
    return PhoneText{std::move(character)};
}
// The lookup is dereferenced unchecked, so `name` must be one that PhoneKey::named knows.
PhoneEvent pressed(const char* name, KeyModifiers modifiers = {}) {
    return PhoneKeyPress{*PhoneKey::named(name), modifiers};
}

// A step of a case: an event from the phone, or time passing.
using Step = std::variant<Record, Clock::Duration>;

// The switch is set in the constructor's body, after `input` has been built, so RemoteInput starts
// with the switch unset and asks the poster for nothing. Tests that list the trust requests rely
// on this.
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
        // Needed for an empty list of steps: run({}) then still waits for what a test passed to
        // `input.handle` itself.
        TestAccess<RemoteInput>::queue(input).sync([] {});
    }

    FakeUserDefaults defaults;
    Settings settings{defaults};
    FakeInputPoster poster;
    FakeClock clock;
    // Declared last because it is built from the settings, poster and clock above, and so is
    // destroyed before them.
    RemoteInput input{settings, poster, clock};
};

TEST(RemoteInput, PostsEachEventAsThePhonesEventThePosterTakes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<PhoneEvent> posted;
    };
    // Three emoji held together by two zero-width joiners: five code points that must be posted as
    // one character.
    const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The longest text the core lets through, 256 bytes: 32 times a letter with a combining
    // accent, an emoji and a line feed.
    std::string longest;
    std::vector<PhoneEvent> longestPosted;
    // Each round adds 1 byte for the e, 2 for the accent, 4 for the emoji and 1 for the line feed,
    // so 32 rounds of 8 make 256 bytes and 96 expected events.
    for (int i = 0; i < 32; ++i) {
        longest += "e\u0301\U0001F600\n";
        longestPosted.insert(longestPosted.end(),
                             {typed(U"e\u0301"), typed(U"\U0001F600"), pressed("return")});
    }
    ASSERT_EQ(longest.size(), 256u);
    // In the first scroll case three times 0.4 makes 1.2 on both axes: one pixel is posted and 0.2
    // is kept. Then 0.7 and 0.2 bring the vertical axis to 1.1, a second pixel, while the
    // horizontal one stays at 0.2. Negative amounts are cut towards zero: -1.7 posts -1 and keeps
    // -0.7, and -0.4 more makes -1.1, which posts -1 again.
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
         {typed(U"a"), pressed("return"), typed(U"b")}},
        {"a letter with combining marks, an emoji family and a flag after it each go whole",
         {text("e\u0301\u0323"
               "\U0001F468\u200D\U0001F469\u200D\U0001F467"
               "\U0001F1F9\U0001F1F7")},
         {typed(U"e\u0301\u0323"), typed(family), typed(U"\U0001F1F9\U0001F1F7")}},
        {"the longest text", {text(longest)}, longestPosted},
        {"a carriage return and line feed is one character, not Return",
         {text("\r\n")},
         {typed(U"\r\n")}},
        {"named keys ignore case and carry their modifiers",
         {key("Return", {"cmd", "shift"}), key("forwarddelete", {"alt", "ctrl"}), key("Z"),
          key("7", {"cmd", "cmd"})},
         {pressed("return", {.cmd = true, .shift = true}),
          pressed("forwarddelete", {.alt = true, .ctrl = true}), pressed("z"),
          pressed("7", {.cmd = true})}},
        {"modifiers are compared exactly; others add nothing",
         {key("pagedown", {"Cmd", "option", "hyper", "fn"})},
         {pressed("pagedown")}},
        {"the Kelvin sign lower-cases to k", {key("\u212A")}, {pressed("k")}},
        {"an unknown key posts nothing", {key("F5", {"cmd"}), key("abcdefghijklmnop")}, {}},
        {"clicks and buttons as the phone's",
         {click(true, 2), button(false, true), move(5, 5), button(false, false)},
         {PhoneClick{MouseButton::right, 2}, PhoneButton{MouseButton::left, true}, moved(5, 5),
          PhoneButton{MouseButton::left, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogSink log;
        // A new Harness for each case keeps a scroll fraction left by one from adding to the next.
        Harness h;
        h.run(c.steps);
        EXPECT_EQ(h.poster.events(), c.posted);
    }
}

TEST(RemoteInput, DropsEverythingSilentlyWhenOffOrUntrusted) {
    FakeLogSink log;
    // The first pass has the switch unset with a trusting poster, the second has the switch on
    // with an untrusted one, so each condition is shown to suffice alone.
    for (const bool enabled : {false, true}) {
        Harness h;
        h.defaults.remove("remoteInputEnabled");
        if (enabled) {
            h.defaults.set("remoteInputEnabled", true);
            h.poster.setTrusted(false);
        }
        // 30 rounds of 40 ms make 1.2 s, past the second after which a line of statistics would be
        // due.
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
    h.input.setRemoteInputEnabled(false);
    EXPECT_FALSE(h.defaults.boolean("remoteInputEnabled"));
    h.input.setRemoteInputEnabled(true);
    EXPECT_TRUE(h.defaults.boolean("remoteInputEnabled"));
    // Switching off is recorded as std::nullopt, switching on as a request that may ask the user.
    EXPECT_THAT(h.poster.trustRequests(), ElementsAre(std::nullopt, TrustRequest::ask));
}

// A leave granted before is taken up again at the start only while the switch is on, and never
// with a question to the user.
TEST(RemoteInput, RestoresTheDesktopsLeaveAtTheStartWhenSwitchedOn) {
    for (const bool enabled : {false, true}) {
        FakeUserDefaults defaults;
        // Set before RemoteInput is built, unlike in Harness, because the leave is restored during
        // construction.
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
    // The names must be logged with their case and non-ASCII letters intact, although lookup
    // ignores case; the modifiers are left out.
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

// Holds the input queue until `open`, so that events wait in it as behind a slow desktop.
struct Gate {
    // The task occupies the queue until the promise is fulfilled, so later events wait behind it.
    // Open the gate before calling `run`, whose sync would otherwise never return, and open it
    // once, since a second set_value throws. A Gate destroyed unopened also frees the queue,
    // because abandoning the promise makes the future ready; declare it after the Harness so that
    // this happens before `input` goes.
    explicit Gate(RemoteInput& input) {
        TestAccess<RemoteInput>::queue(input).async(
            [opened = opened.get_future().share()] { opened.wait(); });
    }
    void open() { opened.set_value(); }

    std::promise<void> opened;
};

// Whatever waits when a phone's connection ends or the phone is removed is dropped: nothing the
// phone sent is typed after it has gone, and what it held is let go of, before anything later.
TEST(RemoteInput, EndingThePhonesInputDropsWhatWaitsAndThenLetsGoOfWhatIsHeld) {
    Harness h;
    h.run({button(false, true)});
    Gate gate(h.input);
    h.input.handle(text("typed after the phone went"));
    h.input.handle(button(true, true));
    // Called while the queue is still blocked, so it must return without waiting for the queue. It
    // drops the text and the right button's press, both still waiting, but not the move handed in
    // after it.
    h.input.endPhoneInput();
    h.input.handle(move(1, 1));  // a phone still connected goes on
    gate.open();
    h.run({});
    EXPECT_EQ(h.poster.events(),
              (std::vector<PhoneEvent>{PhoneButton{MouseButton::left, true}, moved(1, 1)}));
    // One release for the left button, whose press had been posted before the gate closed.
    EXPECT_THAT(h.poster.releases(), ElementsAre(1u));
}

TEST(RemoteInput, RefusedOrSwitchedOffDropsWhatComesAndWhatWaits) {
    Harness h;
    h.input.refusePhoneInput(true);
    h.run({move(1, 0), text("x")});
    EXPECT_THAT(h.poster.events(), IsEmpty());
    // Lifting the refusal does not bring back what was refused: the move by 1 and the text stay
    // lost.
    h.input.refusePhoneInput(false);
    h.run({move(2, 0)});
    EXPECT_THAT(h.poster.events(), ElementsAre(moved(2, 0)));

    Gate gate(h.input);
    h.input.handle(text("late"));
    // The text was accepted while the switch was on, yet must not be posted once it is off, so
    // being accepted is not enough.
    h.input.setRemoteInputEnabled(false);
    gate.open();
    h.run({move(3, 0)});
    EXPECT_THAT(h.poster.events(), ElementsAre(moved(2, 0)));
    EXPECT_EQ(h.poster.trustRequests().back(), std::nullopt);
}

TEST(RemoteInput, DropsWhatComesBeyondTheBacklogAndSaysSoOnce) {
    FakeLogSink log;
    Harness h;
    Gate gate(h.input);
    // With the queue blocked nothing drains, so of 114 moves exactly 64 are kept and 50 dropped,
    // with one log line for them together. The gate's own task takes no place in the backlog.
    for (int i = 0; i < RemoteInput::maxWaiting + 50; ++i) {
        h.input.handle(move(1, 0));
    }
    gate.open();
    h.run({});
    EXPECT_EQ(h.poster.events().size(), static_cast<std::size_t>(RemoteInput::maxWaiting));
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "input",
                                    "remote input: the phone sends faster than the desktop takes "
                                    "its events; the events beyond 64 waiting are dropped"}));
    // Once there is room again, events go through.
    h.run({move(2, 0)});
    EXPECT_EQ(h.poster.events().back(), moved(2, 0));
}

}  // namespace
}  // namespace brindlex
