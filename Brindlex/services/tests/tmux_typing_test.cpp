// Typing into a real tmux pane: a private tmux server whose pane runs tee, which writes each line
// it reads to a file, stands in for a Claude Code session.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/platform/main_queue.hpp>
#include <brindlex/platform/spawn_process_runner.hpp>
#include <brindlex/platform/unsupported_script_runner.hpp>
#include <brindlex/services/terminal_typing.hpp>
#include <brindlex/testing/helpers.hpp>
#include <vesk_test_data.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

constexpr const char* tmuxPath = "/usr/bin/tmux";
constexpr const char* session = "91c88839-610f-4340-820d-5363bef3f300";

std::string readFile(const std::filesystem::path& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

class TmuxTypingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(tmuxPath)) {
            GTEST_SKIP() << "tmux is not installed (Debian's package tmux): typing into a real "
                            "pane is not tested";
        }
        std::filesystem::create_directories(sessions_);
        // The pane's first session keeps the server alive whatever the test does to other panes.
        const auto pane = tmux({"new-session", "-d", "-s", "keep", "-x", "200", "-y", "50", "-P",
                                "-F", "#{pane_pid}", "--", "/usr/bin/tee", typed_.string()});
        ASSERT_FALSE(pane.empty());
        tee_ = std::stoi(pane);
        testing::awaitEnvironment(tee_);
    }

    void TearDown() override {
        if (tee_ > 0) {
            tmux({"kill-server"});
        }
    }

    // Runs a tmux command on the test's private server; its output.
    std::string tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-L", "brindlex-test", "-f", "/dev/null"});
        const auto result = SpawnProcessRunner().run(
            Command{tmuxPath, arguments, std::nullopt, std::nullopt}, RunLimits{10s, 2s});
        EXPECT_TRUE(result.finished() && result.status.success());
        return result.output;
    }

    void writeSession(pid_t pid) {
        auto file =
            nlohmann::json::parse(std::ifstream(std::filesystem::path(VESK_TEST_DATA_DIR) /
                                                "claude-code/real-2.1.348/sessions/2887.json"));
        file["pid"] = pid;
        std::ofstream(sessions_ / "2887.json") << file.dump();
    }

    // The file once it holds `expected`, or what it holds after a while.
    std::string typedOnceItHolds(const std::string& expected) {
        std::string content;
        for (int i = 0; i < 500 && content != expected; ++i) {
            std::this_thread::sleep_for(10ms);
            content = readFile(typed_);
        }
        return content;
    }

    std::optional<std::string> typeFromAnotherThread(const TerminalTyping& typing,
                                                     const std::string& text) {
        std::optional<std::string> reason = "not run";
        testing::runOffMainThread([&] { reason = typing.typePrompt(session, text); });
        return reason;
    }

    testing::TemporaryFolder folder_;
    // The server's socket goes to the test's own folder, away from any real one.
    testing::ScopedEnvironment socketFolder_{"TMUX_TMPDIR", folder_.path().string()};
    testing::ScopedEnvironment home_{"HOME", folder_.path().string()};
    const std::filesystem::path sessions_ = folder_.path() / ".claude" / "sessions";
    const std::filesystem::path typed_ = folder_.path() / "typed";
    pid_t tee_ = -1;
    UnsupportedScriptRunner scripts_;
};

TEST_F(TmuxTypingTest, TypesTheTextAsItIsThenReturn) {
    writeSession(tee_);
    const auto marker = folder_.path() / "interpreted";
    const std::vector<std::string> texts = {
        R"(say "hi" to 'everyone')",
        R"(a backslash \ and a trailing one\)",
        "run $(touch " + marker.string() + ") and `touch " + marker.string() + "`; then ~ %1",
        R"(#{pane_id} Enter C-c \; ends with;)",
        "-l looks like an option",
        "é → 漢字",
    };
    const TerminalTyping typing(systemProcessRunner(), scripts_, mainQueue());
    std::string expected;
    for (const auto& text : texts) {
        EXPECT_EQ(typeFromAnotherThread(typing, text), std::nullopt) << text;
        expected += text + "\n";
        EXPECT_EQ(typedOnceItHolds(expected), expected);
    }
    const auto reason = typeFromAnotherThread(typing, "one\r\ntwo\nthree");
    EXPECT_EQ(reason, std::nullopt);
    expected += "one two three\n";
    EXPECT_EQ(typedOnceItHolds(expected), expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Closes the pane right after ps has named the session's terminal, so that the typing finds the
// process and its terminal but no pane.
class ClosingRunner final : public ProcessRunner {
  public:
    explicit ClosingRunner(std::function<void()> close) : close_(std::move(close)) {}

    RunResult run(const Command& command, RunLimits limits) override {
        if (command.path == tmuxPath && command.arguments.size() > 2 &&
            command.arguments[2] == "send-keys") {
            ++sends_;
        }
        auto result = systemProcessRunner().run(command, limits);
        if (command.path == "/bin/ps" && command.arguments[1] == "tty=") {
            close_();
        }
        return result;
    }
    bool launch(const Command& command) override { return systemProcessRunner().launch(command); }

    int sends() const { return sends_; }

  private:
    std::function<void()> close_;
    int sends_ = 0;
};

TEST_F(TmuxTypingTest, APaneClosedBeforeTypingGivesTheTabReason) {
    // Ignoring the hang-up keeps the process alive, and still a child of the server, once its
    // pane is gone.
    const auto opened = tmux({"new-window", "-d", "-P", "-F", "#{pane_pid} #{pane_id}", "--",
                              "/bin/sh", "-c", "trap '' HUP; exec sleep 60"});
    std::istringstream fields(opened);
    pid_t pid = -1;
    std::string pane;
    fields >> pid >> pane;
    ASSERT_GT(pid, 0);
    writeSession(pid);

    ClosingRunner runner([&] { tmux({"kill-pane", "-t", pane}); });
    const TerminalTyping typing(runner, scripts_, mainQueue());
    EXPECT_EQ(typeFromAnotherThread(typing, "too late"),
              "Couldn't find this session's terminal tab.");
    EXPECT_EQ(runner.sends(), 0);
    ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace brindlex
