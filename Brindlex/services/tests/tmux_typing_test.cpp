// Typing into a real tmux pane: a private tmux server whose pane runs tee under the name
// "claude", writing each line it reads to a file, stands in for a Claude Code session.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/desktop/unsupported_script_runner.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services/terminal_typing.hpp>
#include <brindlex/testing/helpers.hpp>
#include <vesk_test_data.hpp>

namespace brindlex {
namespace {

// The tools these tests run are real ones.
SpawnProcessRunner spawn;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* tmuxPath = "/usr/bin/tmux";
constexpr const char* session = "91c88839-610f-4340-820d-5363bef3f300";
const std::string noTab = "Couldn't find this session's terminal tab.";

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
        std::filesystem::create_directories(sleeper_.parent_path());
        std::filesystem::create_symlink("/usr/bin/tee", claude_);
        std::filesystem::create_symlink("/bin/sleep", sleeper_);
        std::filesystem::create_symlink("/usr/bin/tee", node_);
        // The pane's first session keeps the server alive whatever the test does to other panes.
        const auto pane = tmux({"new-session", "-d", "-s", "keep", "-x", "200", "-y", "50", "-P",
                                "-F", "#{pane_pid}", "--", claude_.string(), typed_.string()});
        ASSERT_FALSE(pane.empty());
        tee_ = std::stoi(pane);
        awaitProgram(tee_, claude_);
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

    struct Shell {
        pid_t pid = -1;
        std::string pane;
    };

    // A new window with an interactive shell, which runs what its user types with job control, as
    // in a terminal.
    Shell openShell() {
        std::istringstream fields(tmux(
            {"new-window", "-d", "-P", "-F", "#{pane_pid} #{pane_id}", "--", "/bin/sh", "-i"}));
        Shell shell;
        fields >> shell.pid >> shell.pane;
        return shell;
    }

    // Types a command line into the pane as its user would, then Return.
    void typeAsUser(const Shell& shell, const std::string& line) {
        tmux({"send-keys", "-t", shell.pane, "-l", line});
        tmux({"send-keys", "-t", shell.pane, "Enter"});
    }

    // Starts `program` as a job of the shell (`job` "" for the foreground, "&" for the
    // background) once the shell holds its terminal; its pid once it runs.
    pid_t startJob(const Shell& shell, const std::filesystem::path& program,
                   const std::string& argument, const std::string& job) {
        awaitForeground(shell.pid);
        const auto pidFile = folder_.path() / ("job-" + std::to_string(++jobs_));
        typeAsUser(shell, "/bin/sh -c 'echo $$ > " + pidFile.string() + ".new && mv " +
                              pidFile.string() + ".new " + pidFile.string() + " && exec " +
                              program.string() + " " + argument + "' " + job);
        for (int i = 0; i < 1000 && !std::filesystem::exists(pidFile); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        const pid_t pid = std::stoi("0" + readFile(pidFile));
        awaitProgram(pid, program);
        return pid;
    }

    // Returns once the process runs `program`.
    static void awaitProgram(pid_t pid, const std::filesystem::path& program) {
        for (int i = 0; i < 1000; ++i) {
            std::string running;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/cmdline"), running, '\0');
            if (running == program.string()) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << pid << " does not run " << program;
    }

    // Returns once the process group of `pid` is the foreground one of its terminal.
    static void awaitForeground(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            std::string stat;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
            std::istringstream fields(stat.substr(std::min(stat.rfind(')') + 2, stat.size())));
            std::string state;
            pid_t parent = 0;
            pid_t group = 0;
            pid_t session = 0;
            int terminal = 0;
            pid_t foreground = 0;
            fields >> state >> parent >> group >> session >> terminal >> foreground;
            if (group > 0 && group == foreground) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << pid << " did not get its terminal's foreground";
    }

    testing::TemporaryFolder folder_;
    // The server's socket goes to the test's own folder, away from any real one.
    testing::ScopedEnvironment socketFolder_{"TMUX_TMPDIR", folder_.path().string()};
    testing::ScopedEnvironment home_{"HOME", folder_.path().string()};
    const std::filesystem::path sessions_ = folder_.path() / ".claude" / "sessions";
    const std::filesystem::path typed_ = folder_.path() / "typed";
    // Claude Code as its command line names it, played by tee, and by sleep where nothing
    // should be read.
    const std::filesystem::path claude_ = folder_.path() / "claude";
    const std::filesystem::path sleeper_ = folder_.path() / "sleeper" / "claude";
    // A JavaScript runtime, played by tee, which then also writes into the script it is given.
    const std::filesystem::path node_ = folder_.path() / "node";
    pid_t tee_ = -1;
    int jobs_ = 0;
    UnsupportedScriptRunner scripts_;
};

// The system's runner, recording every command and calling `before` ahead of each.
class WatchingRunner final : public ProcessRunner {
  public:
    explicit WatchingRunner(std::function<void(const Command&)> before = {})
        : before_(std::move(before)) {}

    RunResult run(const Command& command, RunLimits limits) override {
        commands_.push_back(command);
        if (before_) {
            before_(command);
        }
        return spawn.run(command, limits);
    }
    bool launch(const Command& command) override { return spawn.launch(command); }

    std::vector<Command> tmuxCommands() const {
        std::vector<Command> out;
        for (const auto& command : commands_) {
            if (command.path == tmuxPath) {
                out.push_back(command);
            }
        }
        return out;
    }
    const std::vector<Command>& commands() const { return commands_; }

  private:
    std::function<void(const Command&)> before_;
    // Typing runs one command at a time, on one thread or another, each hop waited for.
    std::vector<Command> commands_;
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
    WatchingRunner runner;
    const TerminalTyping typing(runner, scripts_, mainQueue());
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

    // Every local user can read the command lines of the tools it starts: the prompts went on
    // standard input only.
    std::vector<std::string> inputs;
    for (const auto& command : runner.commands()) {
        for (const auto& argument : command.arguments) {
            EXPECT_THAT(argument, Not(HasSubstr("everyone"))) << argument;
            EXPECT_THAT(argument, Not(HasSubstr("é → 漢字"))) << argument;
        }
        if (command.input) {
            inputs.push_back(*command.input);
        }
    }
    auto sent = texts;
    sent.push_back("one two three");
    EXPECT_EQ(inputs, sent);
}

// Whoever reads the pane's terminal gets what is typed: a shell would run the prompt.
TEST_F(TmuxTypingTest, TypesOnlyIntoAClaudeCodeThatHoldsItsTerminal) {
    const std::string noProcess = "Couldn't find this session's process on this computer.";
    struct Case {
        const char* what;
        std::function<pid_t(const Shell&, const std::filesystem::path& output)> arrange;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"Claude Code in the foreground",
         [&](const Shell& shell, const std::filesystem::path& output) {
             return startJob(shell, claude_, output.string(), "");
         },
         std::nullopt},
        {"Claude Code's npm package run by node",
         [&](const Shell& shell, const std::filesystem::path& output) {
             const auto script = folder_.path() / "lib" / "claude-code" / "cli.js";
             std::filesystem::create_directories(script.parent_path());
             return startJob(shell, node_, script.string() + " " + output.string(), "");
         },
         std::nullopt},
        {"another script run by node",
         [&](const Shell& shell, const std::filesystem::path& output) {
             const auto script = folder_.path() / "tool.js";
             return startJob(shell, node_, script.string() + " " + output.string(), "");
         },
         noProcess},
        {"Claude Code stopped, its shell in the foreground again",
         [&](const Shell& shell, const std::filesystem::path& output) {
             const pid_t claude = startJob(shell, claude_, output.string(), "");
             testing::stopProcess(claude);
             awaitForeground(shell.pid);
             return claude;
         },
         noProcess},
        {"Claude Code in the background",
         [&](const Shell& shell, const std::filesystem::path&) {
             return startJob(shell, sleeper_, "60", "&");
         },
         noProcess},
        {"a stale session file whose pid is now the shell's",
         [&](const Shell& shell, const std::filesystem::path&) { return shell.pid; }, noProcess},
    };
    const auto marker = folder_.path() / "ran-as-shell";
    const std::string prompt = "echo RAN-AS-SHELL-$((6*7)) > " + marker.string();
    const TerminalTyping typing(spawn, scripts_, mainQueue());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Shell shell = openShell();
        const auto output = folder_.path() / ("read-" + std::to_string(shell.pid));
        writeSession(c.arrange(shell, output));
        EXPECT_EQ(typeFromAnotherThread(typing, prompt), c.reason);

        // A line typed after the prompt: once it has been read, so has the prompt, if it came.
        const auto done = folder_.path() / ("done-" + std::to_string(shell.pid));
        typeAsUser(shell, "touch " + done.string());
        for (int i = 0; i < 1000 && !std::filesystem::exists(done) &&
                        readFile(output).find(done.string()) == std::string::npos;
             ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_EQ(readFile(output).starts_with(prompt + "\n"), !c.reason) << readFile(output);
        tmux({"kill-window", "-t", shell.pane});
    }
}

TEST_F(TmuxTypingTest, AServerThatCannotBeReachedGivesTheTabReason) {
    writeSession(tee_);
    std::string socket = tmux({"display-message", "-p", "#{socket_path}"});
    socket.pop_back();
    const std::string away = socket + ".away";
    std::filesystem::rename(socket, away);
    const TerminalTyping typing(spawn, scripts_, mainQueue());
    EXPECT_EQ(typeFromAnotherThread(typing, "hello"), noTab);
    std::filesystem::rename(away, socket);
}

TEST_F(TmuxTypingTest, APaneClosedBeforeTypingGivesTheTabReason) {
    // Ignoring the hang-up keeps the process alive, and still a child of the server, once its
    // pane is gone.
    const auto opened = tmux({"new-window", "-d", "-P", "-F", "#{pane_pid} #{pane_id}", "--",
                              "/bin/sh", "-c", "trap '' HUP; exec " + sleeper_.string() + " 60"});
    std::istringstream fields(opened);
    pid_t pid = -1;
    std::string pane;
    fields >> pid >> pane;
    ASSERT_GT(pid, 0);
    awaitProgram(pid, sleeper_);
    writeSession(pid);

    // The pane closes once everything but the typing has been checked.
    WatchingRunner runner([&](const Command& command) {
        if (command.path == tmuxPath && command.arguments[2] == "list-panes") {
            tmux({"kill-pane", "-t", pane});
        }
    });
    const TerminalTyping typing(runner, scripts_, mainQueue());
    EXPECT_EQ(typeFromAnotherThread(typing, "too late"), noTab);
    const auto commands = runner.tmuxCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].arguments[2], "list-panes");
    ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace brindlex
