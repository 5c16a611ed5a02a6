#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using testing::Extras;
using ::testing::IsEmpty;

// Where the desktop has nothing that sleeps the displays or starts the screen saver, the log says
// why, and nothing else happens.
TEST(DisplayActions, LogsWhyTheDesktopTookNoDisplayAction) {
    FakeLogSink log;
    Extras x;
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

}  // namespace
}  // namespace brindlex
