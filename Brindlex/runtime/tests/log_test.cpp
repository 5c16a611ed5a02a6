/*
 * Pins down the bundle identifier and the category names, then checks how the fake sink captures
 * lines. Sinks nest: the newest one alive takes what is logged, and when it goes the one before it
 * takes over again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/log.hpp>

namespace brindlex {
namespace {

using ::testing::ElementsAre;

TEST(Log, HasTheAppsCategoriesUnderTheBundleIdentifier) {
    EXPECT_EQ(bundleIdentifier, "org.brindlex.Brindlex");
    EXPECT_EQ(Log::bonjour.category(), "bonjour");
    EXPECT_EQ(Log::prompt.category(), "prompt");
    EXPECT_EQ(Log::extras.category(), "extras");
    EXPECT_EQ(Log::media.category(), "media");
    EXPECT_EQ(Log::input.category(), "input");
}

TEST(FakeLogSink, TakesEveryLineWhileItLivesThenGivesThemBack) {
    FakeLogSink outer;
    Log::extras.error("before");
    {
        // From here to the end of the block outer receives nothing: its list must end up with
        // "before" and "after" but neither of the two lines logged in between.
        FakeLogSink inner;
        Log::bonjour.info("registered brindlex-1a2b3c4d");
        Log::prompt.error("prompt script failed: -1743");
        EXPECT_THAT(inner.lines(),
                    ElementsAre(LogLine{LogLevel::info, "bonjour", "registered brindlex-1a2b3c4d"},
                                LogLine{LogLevel::error, "prompt", "prompt script failed: -1743"}));
    }
    Log::extras.error("after");
    EXPECT_THAT(outer.lines(), ElementsAre(LogLine{LogLevel::error, "extras", "before"},
                                           LogLine{LogLevel::error, "extras", "after"}));
}

}  // namespace
}  // namespace brindlex
