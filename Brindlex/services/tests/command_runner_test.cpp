/*
 * Runs CommandRunner on real programs and checks what comes back: the output as text when a
 * program ends well, and nothing otherwise. The runner is built from an exit limit, a read limit
 * and the system's process runner, so the timeout cases take real time and use limits of a few
 * hundred milliseconds. A FakeLogSink that lives as long as the test collects the log lines. The
 * last test checks, on files in a temporary folder, how ghPath picks a location.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(CommandRunner, GivesTheOutputOnlyForStatusZeroAndValidUtf8) {
    struct Case {
        const char* script;
        std::optional<std::string> result;
    };
    // A result needs both status 0 and valid UTF-8 throughout: "ok\377" exits with 0, yet its last
    // byte can occur nowhere in UTF-8, so the readable part is dropped with it. What goes to
    // standard error neither joins the output nor spoils it.
    const Case cases[] = {
        {"true", ""},  // printed nothing: empty, not absent
        {"printf 'feature/login\\n'", "feature/login\n"},
        {"printf 'h\\303\\251 \\342\\206\\222'", "h\xC3\xA9 \xE2\x86\x92"},
        {"echo 'fatal: not a git repository' >&2; printf ok", "ok"},
        {"printf 'half done'; exit 1", std::nullopt},
        {"exit 128", std::nullopt},
        {"printf 'ok\\377'", std::nullopt},
        {"printf '\\300\\200'", std::nullopt},       // an overlong NUL
        {"exec sleep 30", std::nullopt},             // hangs: killed at the limit
        {"sleep 3 & printf started", std::nullopt},  // ends, its child holds the output
        {"kill -KILL $$", std::nullopt},
    };
    FakeLogSink log;
    // The first limit is for the program to exit, the second for reading its output. The case with
    // a background sleep needs the second: the shell ends at once, but its child keeps the output
    // open for 3 s, so waiting for the end of the output would break the time check below.
    const CommandRunner runner(300ms, 300ms, systemProcessRunner());
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runner.runCommand("/bin/sh", {"-c", c.script}), c.result) << c.script;
        // Never held much past the two limits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.script;
    }
}

TEST(CommandRunner, LogsOnlyATimeoutWithThePathAndFirstArgument) {
    FakeLogSink log;
    const CommandRunner runner(200ms, 200ms, systemProcessRunner());
    EXPECT_EQ(runner.runCommand("/usr/bin/tail", {"-f", "/dev/null"}), std::nullopt);
    EXPECT_EQ(runner.runCommand("/usr/bin/yes", {}), std::nullopt);  // floods and never ends
    EXPECT_EQ(runner.runCommand("/bin/false", {}), std::nullopt);
    EXPECT_EQ(runner.runCommand("/nonexistent/gh", {"pr"}), std::nullopt);
    EXPECT_EQ(runner.runCommand("git", {"status"}), std::nullopt);  // not an absolute path
    // yes got no arguments, so its line ends in the space that follows the path. A status other
    // than 0, a missing program and a relative path give no result either, but leave no line.
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "extras", "timed out: /usr/bin/tail -f"},
                            LogLine{LogLevel::error, "extras", "timed out: /usr/bin/yes "}));
}

TEST(CommandRunner, ToolsSeeTheFixedSearchPathAndNoPrompts) {
    // PATH and GH_PROMPT_DISABLED get other values first, so the test shows that the runner
    // replaces them, while an unrelated variable is passed on.
    testing::ScopedEnvironment marker("BRINDLEX_MARKER", "kept");
    testing::ScopedEnvironment path("PATH", "/home/dev/bin:/usr/bin");
    testing::ScopedEnvironment prompt("GH_PROMPT_DISABLED", "0");
    const auto env = CommandRunner(toolLimits.exit, toolLimits.read, systemProcessRunner())
                         .runCommand("/usr/bin/env", {});
    ASSERT_TRUE(env);
    const auto variables = lines(*env);
    EXPECT_THAT(variables, Contains("PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"));
    EXPECT_THAT(variables, Contains("GH_PROMPT_DISABLED=1"));
    EXPECT_THAT(variables, Contains("BRINDLEX_MARKER=kept"));
    EXPECT_THAT(variables, Not(Contains("PATH=/home/dev/bin:/usr/bin")));
    EXPECT_THAT(variables, Not(Contains("GH_PROMPT_DISABLED=0")));
}

TEST(CommandRunner, RunsInTheWorkingFolderGiven) {
    testing::TemporaryFolder folder;
    const CommandRunner runner(toolLimits.exit, toolLimits.read, systemProcessRunner());
    EXPECT_EQ(runner.runCommand("/bin/pwd", {}, folder.path().string()),
              folder.path().string() + "\n");
    // A folder that does not exist gives no result; the program isn't run in some other folder
    // instead.
    EXPECT_EQ(runner.runCommand("/bin/pwd", {}, (folder.path() / "gone").string()), std::nullopt);
}

TEST(GhPath, TakesTheFirstLocationThatIsAnExecutableFile) {
    EXPECT_THAT(ghLocations, ElementsAre("/usr/bin/gh", "/usr/local/bin/gh"));

    testing::TemporaryFolder folder;
    const auto make = [&](const std::string& name, bool executable) {
        const auto path = folder.path() / name;
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
        return path.string();
    };
    const std::string first = make("first", true);
    const std::string second = make("second", true);
    const std::string plain = make("plain", false);
    const std::string folderPath = folder.path().string();  // searchable, yet no file
    const std::string missing = (folder.path() / "missing").string();

    // The views point into the strings above, which therefore have to be named variables that
    // outlive the cases.
    struct Case {
        std::vector<std::string_view> locations;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {{first, second}, first},         {{plain, second}, second},
        {{folderPath, second}, second},   {{missing, second}, second},
        {{missing, plain}, std::nullopt}, {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ghPath(c.locations), c.found);
    }
}

}  // namespace
}  // namespace brindlex
