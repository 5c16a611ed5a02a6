// The program's tile families on the router, as the program makes them on doubles: the actions
// they allow and carry out, and the timers of their tiles.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::calculator;
using testing::calculatorUrl;
using ::testing::ElementsAre;
using testing::Extras;
using ::testing::IsEmpty;

TEST(TileFamilies, AllowsTheThreeActionsThenEachLauncherApp) {
    struct Case {
        std::optional<json> launcherApps;
        std::vector<std::string> allowed;
    };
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
        if (c.launcherApps) {
            x.defaults.set("launcherApps", *c.launcherApps);
        }
        std::vector<std::vector<std::string>> calls;
        x.connect({.onAllowedActions = [&](const std::vector<std::string>& names) {
            calls.push_back(names);
        }});
        x.publishAllowedActions();
        EXPECT_THAT(calls, ElementsAre(c.allowed));
    }
}

TEST(TileFamilies, RunsActionsOnTheMainThreadByTheirExactName) {
    struct Case {
        std::string name;
        std::optional<std::string> argument;
        int displaySleeps;
        int screenSavers;
        std::vector<std::string> opened;
        std::vector<LogLine> logged;
    };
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
TEST(TileFamilies, StartPublishesTheAllowedActionsAtOnceAndTheTilesFromOneSecondOn) {
    Extras x;
    x.gpu.set(GpuLoad{21});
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

TEST(TileFamilies, TheTimedTilesWaitWhileNoPhoneIsConnected) {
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
    const std::multiset<std::string> all = {"gpu",     "mic", "input", "prompts",
                                            "battery", "git", "github"};

    x.extras->start();
    EXPECT_EQ(keys(), std::multiset<std::string>{"launcher"});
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
        for (Clock::Duration done{}; done < by; done += 100ms) {
            x.clock.advance(std::min<Clock::Duration>(100ms, by - done));
            x.settle();
        }
    }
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
TEST(TileFamilies, AReturningPhonesTilesAreFreshWithinASecond) {
    const std::map<std::string, Clock::Duration> intervals = {
        {"gpu", 2s},      {"mic", 2s},  {"input", 2s},    {"prompts", 2s},
        {"battery", 30s}, {"git", 10s}, {"github", 120s}, {"ci", 120s},
    };
    struct Case {
        const char* name;
        Clock::Duration rest;
        RestingExtras::Keys overdue;  // older than their interval when the phone comes back
    };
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
        r.published();
        r.x.extras->setPhonesConnected(false);
        r.x.clock.advance(c.rest);
        EXPECT_THAT(r.published(), IsEmpty());

        r.x.extras->setPhonesConnected(true);
        r.advance(1s);
        EXPECT_EQ(r.published(), c.overdue);
        for (const auto& [key, at] : r.publishedAt()) {
            if (const auto interval = intervals.find(key); interval != intervals.end()) {
                EXPECT_LE(r.x.clock.now() - at, interval->second) << key;
            }
        }
    }
}

// A phone back within a timer's interval finds it on its beat: nothing is read again early (gh's
// searches above all), and what is overdue is read at once.
TEST(TileFamilies, AReconnectKeepsEachTimersBeat) {
    RestingExtras r;
    using Keys = RestingExtras::Keys;
    r.x.extras->setPhonesConnected(true);
    r.x.extras->start();
    r.x.clock.advance(1s);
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
    r.x.clock.advance(5s);
    EXPECT_EQ(r.published().count("git"), 0u);
    r.x.clock.advance(1s);
    const Keys at31 = r.published();
    EXPECT_EQ(at31.count("git"), 1u);
    EXPECT_EQ(at31.count("battery"), 1u);
    r.x.clock.advance(89s);
    EXPECT_EQ(r.published().count("github"), 0u);
    r.x.clock.advance(1s);
    EXPECT_EQ(r.published().count("github"), 1u);
}

}  // namespace
}  // namespace brindlex
