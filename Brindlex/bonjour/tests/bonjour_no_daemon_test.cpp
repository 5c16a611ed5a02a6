// Without an Avahi daemon the registration fails at once. The real network is tested by
// bonjour_test.cpp, in namespaces of its own.
#include <gtest/gtest.h>

#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

TEST(BonjourAdvertiser, FailsAtOnceWithoutADaemonAndSaysWhy) {
    const testing::TemporaryFolder folder;
    // The system bus is looked up once per process: this test has its process to itself.
    const testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS",
                                         "unix:path=" + (folder.path() / "no-bus").string());
    const FakeLogSink log;

    EXPECT_EQ(BonjourAdvertiser::create("brindlex-0a1b2c3d", "_vesk._tcp", 52000), nullptr);
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{{LogLevel::error, "bonjour", "DNSServiceRegister returned -65537"}}));
}

}  // namespace
}  // namespace brindlex
