#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// What stays process-wide under the app's own objects: the clock, and the reaper of the children
// that every process runner starts. (The app waits for the core to let go of its services and
// then destroys them with what they stand on.)
void useTheSharedServices() {
    systemClock().now();
    SpawnProcessRunner processes;
    processes.run(Command{"/bin/true", {}, {}, {}}, {5s, 1s});
    processes.launch(Command{"/bin/true", {}, {}, {}});
}

// The core's threads outlive main: while the process exits, a thread may still end a child or
// read the clock after C++ has destroyed the objects made after their own start.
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
