/*
 * Checks how the app's bundle is derived from the path of its executable, and what is then derived
 * from a bundle: the hook command's path, whether the copy is translocated, and the version. The
 * paths are plain text cases, apart from one look at the running program's own bundle.
 */
#include <gtest/gtest.h>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/controller/app_bundle.hpp>

namespace brindlex {
namespace {

TEST(AppBundle, IsFoundAboveContentsMacOSElseBesideTheProgram) {
    struct Case {
        const char* executable;
        const char* bundle;
    };
    // The last case has a MacOS folder without Contents above it, so it counts as a plain folder
    // and the answer is the program's parent.
    const Case cases[] = {
        {"/opt/Brindlex.app/Contents/MacOS/Brindlex", "/opt/Brindlex.app"},
        {"/home/ada/Apps/My Brindlex.app/Contents/MacOS/Brindlex",
         "/home/ada/Apps/My Brindlex.app"},
        {"/home/ada/src/build/Brindlex/Brindlex", "/home/ada/src/build/Brindlex"},
        {"/opt/MacOS/Brindlex", "/opt/MacOS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundleOfExecutable(c.executable), c.bundle) << c.executable;
    }
}

TEST(AppBundle, NamesTheHookCommandInsideAndKnowsATranslocatedCopy) {
    const AppBundle moved{"/home/ada/Apps/Brindlex.app", std::nullopt};
    EXPECT_EQ(hookCommandPath(moved), "/home/ada/Apps/Brindlex.app/Contents/Helpers/brindlex-hook");
    EXPECT_FALSE(isTranslocated(moved));
    // The AppTranslocation folder in the path marks such a copy.
    EXPECT_TRUE(isTranslocated({"/private/var/folders/T/AppTranslocation/1F/d/Brindlex.app", {}}));
    // Without a version in the bundle the answer is "0", not an empty text.
    EXPECT_EQ(AgentController::appVersion(moved), "0");
    EXPECT_EQ(AgentController::appVersion({"/opt/Brindlex.app", "1.4.0"}), "1.4.0");
    EXPECT_EQ(AgentController::appVersion(mainBundle()), PROJECT_VERSION_TEXT);
}

}  // namespace
}  // namespace brindlex
