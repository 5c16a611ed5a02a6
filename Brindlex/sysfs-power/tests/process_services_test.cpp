#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/sysfs-power/sysfs_power_sources.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// What the services share: the clock, the tools they run, what they read of the machine. (The
// defaults are Qt's settings, which Qt itself tears down at exit: the app waits for the core to let
// go of its services instead.)
void useTheSharedServices() {
    systemClock().now();
    systemPowerSources().descriptions();
    systemProcessRunner().run(Command{"/bin/true", {}, {}, {}}, {5s, 1s});
    systemProcessRunner().launch(Command{"/bin/true", {}, {}, {}});
}

// The core's threads, and the services they hold, outlive main: while the process exits, a
// service may go on after C++ has destroyed the objects made after its own start.
TEST(SharedServices, StayUsableWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the services are made, so it runs after anything of theirs
            // that exit destroys, as the late thread would.
            std::atexit([] {
                useTheSharedServices();
                std::_Exit(7);
            });
            useTheSharedServices();
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace brindlex
