/*
 * Checks how typing a prompt into a session's terminal picks its target, which scripts or tmux
 * commands it runs, and which reason it gives when it can't type. The fixture points HOME at a
 * temporary folder with a session file naming a real live process, while ps, tmux and AppleScript
 * answers come from replaceable fakes. A typing goes from the session file to the process, to its
 * tty, and up its ancestors to a terminal or a tmux server. Tests change one part of that world,
 * call typePrompt, then compare the returned reason with what the fakes recorded. The last test
 * runs the real ps and compares its answers with this process's own data.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/desktop-doubles/fake_script_runner.hpp>
#include <brindlex/desktop/unsupported_script_runner.hpp>
#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime-doubles/fake_process_runner.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/services/terminal_typing.hpp>
#include <brindlex/testing/helpers.hpp>
#include <vesk_test_data.hpp>

namespace brindlex {
namespace {

// The tools these tests run are real ones.
SpawnProcessRunner spawn;

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the fake ps answers as the command of the terminal ancestor. It is a full executable path,
// unlike the bare "tmux: server" used for a tmux ancestor.
constexpr const char* terminalCommand =
    "/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal";
constexpr const char* iTermCommand = "/Applications/iTerm.app/Contents/MacOS/iTerm2";

// Full sentences returned by typePrompt, compared as whole strings, so any rewording there must be
// repeated here. They belong to successive stages: finding the process, its tty, a supported
// ancestor, the tab, and finally permission to run the script.
const std::string noProcess = "Couldn't find this session's process on this computer.";
const std::string noTerminal = "Couldn't find this session's terminal.";
const std::string outside =
    "This session is open outside Terminal or iTerm; only those two are supported for now.";
const std::string noTab = "Couldn't find this session's terminal tab.";
const std::string automation = "Typing into the terminal needs your permission on this computer.";

TEST(AppleScriptString, DoublesBackslashesThenEscapesQuotes) {
    struct Case {
        const char* value;
        const char* literal;
    };
    // The order of the two replacements matters for the input \" (backslash, quote). Doubling
    // backslashes first and then escaping the quote gives three backslashes and a quote. The other
    // order would give four backslashes and a bare quote, which would end the literal early and
    // let the rest of the text be read as script.
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},  // a trailing backslash cannot escape the closing quote
        {R"(\")", R"("\\\"")"},
        {"/dev/ttys003", R"("/dev/ttys003")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appleScriptString(c.value), c.literal) << c.value;
    }
}

TEST(TypingScript, MatchesTheScriptsTerminalAndITermRun) {
    // Holds quotes, a lone backslash and a trailing backslash, so the expected scripts below also
    // show that the text passes through the same escaping as appleScriptString.
    const std::string text = R"(say "hi" \ C:\dir\)";
    // The whole script is compared, since its two answers drive typePrompt: "ok" once a tab's tty
    // matches, and "missing" when the loops end without a match.
    EXPECT_EQ(typingScript(TerminalApp::terminal, "/dev/ttys003", text),
              R"(tell application "Terminal"
  repeat with w in windows
    repeat with t in tabs of w
      if tty of t is "/dev/ttys003" then
        do script "say \"hi\" \\ C:\\dir\\" in t
        return "ok"
      end if
    end repeat
  end repeat
end tell
return "missing")");
    // iTerm needs one loop more than Terminal, because here the tty belongs to a session inside a
    // tab and not to the tab itself.
    EXPECT_EQ(typingScript(TerminalApp::iTerm, "/dev/ttys003", text),
              R"(tell application "iTerm2"
  repeat with w in windows
    repeat with t in tabs of w
      repeat with s in sessions of t
        if tty of s is "/dev/ttys003" then
          tell s to write text "say \"hi\" \\ C:\\dir\\"
          return "ok"
        end if
      end repeat
    end repeat
  end repeat
end tell
return "missing")");
}

// A world of fakes around a real session file and a real live process: ps answers from a table,
// tmux from a function, scripts are recorded.
class TypingTest : public ::testing::Test {
  protected:
    static constexpr const char* session = "91c88839-610f-4340-820d-5363bef3f300";
    // Needs no real process behind it: the pid appears just as a key and a parent value in the ps_
    // table.
    static constexpr pid_t terminalPid = 4242;

    // The order is needed: startClaude executes the claude_ link, so the link must exist first,
    // and useDefaultWorld signals live_ and writes its pid into the session file, so the process
    // must already be running.
    TypingTest() {
        std::filesystem::create_directories(sessions_);
        std::filesystem::create_symlink("/bin/sleep", claude_);
        live_ = startClaude(std::nullopt);
        useDefaultWorld();
    }

    ~TypingTest() override {
        // SIGKILL also ends a process that a test has left stopped, so the waitpid after it can't
        // block on one. The master side of the terminal is closed last, when nobody is left to be
        // hung up.
        for (const auto& [pid, terminal] : claudes_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(terminal);
        }
    }

    // A stand-in for Claude Code that lives through the test, with TMUX set as given: a process
    // named "claude" that leads a session of its own on a new terminal, so that it is the
    // terminal's foreground.
    pid_t startClaude(const std::optional<std::string>& tmux) {
        // O_NOCTTY keeps the new terminal from becoming the test process's own, and O_CLOEXEC
        // keeps the master side out of the spawned child.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal, 0);
        std::array<char, 64> name{};
        EXPECT_EQ(::grantpt(terminal), 0);
        EXPECT_EQ(::unlockpt(terminal), 0);
        EXPECT_EQ(::ptsname_r(terminal, name.data(), name.size()), 0);
        // The child gets this list instead of the test's own environment. A TMUX variable set
        // where the tests are run therefore can't leak in and send typing to a real server.
        std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
        if (tmux) {
            environment.push_back("TMUX=" + *tmux);
        }
        // Named locals, because argv keeps raw pointers into both strings and they must stay valid
        // until posix_spawn returns.
        const std::string path = claude_.string();
        const std::string seconds = "60";
        std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(seconds.c_str()),
                                nullptr};
        // Filled after the last push_back to environment: growing that vector could move its
        // strings and leave these pointers dangling.
        std::vector<char*> envp;
        for (auto& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // A session leader without a terminal gets the first one it opens as its own.
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        ::posix_spawn_file_actions_addopen(&actions, 0, name.data(), O_RDWR, 0);
        pid_t pid = -1;
        EXPECT_EQ(
            ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        // Recorded before the wait below, so the destructor ends and reaps the process however the
        // wait turns out.
        claudes_.emplace_back(pid, terminal);
        testing::awaitEnvironment(pid);
        return pid;
    }

    // Gives a pid that did exist but whose process has ended. Polling until tryWait reports the
    // end means that no running process is behind the pid when it is returned.
    static pid_t deadPid() {
        auto process =
            Subprocess::spawn(Command{"/bin/true", {}, {}, {}}, Subprocess::Output::null);
        while (!process->tryWait()) {
            std::this_thread::sleep_for(1ms);
        }
        return process->pid();
    }

    // Claude Code's own session file, for the live process: typing succeeds in Terminal.
    void useDefaultWorld() {
        ::kill(live_, SIGCONT);
        // Emptying the folder drops files that an earlier case added, renamed or padded. Writing
        // the session file anew also gives it a modification time later than the start of live_,
        // which the check for reused pids depends on.
        std::filesystem::remove_all(sessions_);
        std::filesystem::create_directories(sessions_);
        writeSession("2887.json", sessionFile(live_).dump());
        // The path that a successful typing follows: live_ is on ttys003, its parent is 4242, and
        // the command of 4242 is Terminal. Cases break it by changing or erasing one entry.
        ps_ = {{{"tty", live_}, "ttys003"},
               {{"ppid", live_}, "4242"},
               {{"comm", terminalPid}, terminalCommand}};
        scriptAnswer_ = [](std::string_view) { return ScriptOutcome::result("ok"); };
        tmuxAnswer_ = [](const Command&) { return RunResult{}; };  // no tmux
    }

    // Replaces nothing but the pid in the recorded file, so its sessionId and remaining members
    // stay as they were recorded.
    static json sessionFile(pid_t pid) {
        json file = json::parse(std::ifstream(std::filesystem::path(VESK_TEST_DATA_DIR) /
                                              "claude-code/real-2.1.348/sessions/2887.json"));
        file["pid"] = pid;
        return file;
    }

    void writeSession(const std::string& name, const std::string& content) {
        // Truncates an existing file of that name, so writing 2887.json replaces the default
        // session. Binary mode keeps the byte count exact, which the cases at the size limit rely
        // on.
        std::ofstream(sessions_ / name, std::ios::binary) << content;
    }

    // The live session's file with one member changed.
    std::function<void()> withMember(const char* name, json value) {
        // Nothing happens until the case runs. The name and value are held by copy, and the file
        // is written over the one that useDefaultWorld has just made.
        return [this, name, value] {
            auto file = sessionFile(live_);
            file[name] = value;
            writeSession("2887.json", file.dump());
        };
    }

    // The ancestors of the live process up to `last`, none of them a terminal.
    void ancestry(int count, const std::string& lastCommand) {
        // A count of 3 builds live_ -> 1000 -> 1001 -> 1002 -> 1, where 1002 runs lastCommand and
        // the others run zsh. With terminalCommand, a count of 12 makes 1011 the terminal, the
        // farthest ancestor still accepted, and a count of 13 puts it one step too far.
        // Overwriting live_'s ppid makes the default parent 4242 unreachable.
        pid_t pid = live_;
        for (int i = 0; i < count; ++i) {
            const pid_t parent = 1000 + i;
            ps_[{"ppid", pid}] = std::to_string(parent);
            ps_[{"comm", parent}] = i + 1 == count ? lastCommand : "/bin/zsh";
            pid = parent;
        }
        ps_[{"ppid", pid}] = "1";
    }

    RunResult answer(const Command& command) {
        if (command.path == "/bin/ps") {
            const auto& args = command.arguments;
            EXPECT_EQ(args.size(), 4u);
            EXPECT_EQ(args[0], "-o");
            EXPECT_EQ(args[2], "-p");
            // Drops the last character before the lookup: "tty=", the ps way to ask for a column
            // without its header, looks up "tty". A value that is found is sent back with leading
            // blanks and a newline, so the code under test has to trim it.
            const std::string field = args[1].substr(0, args[1].size() - 1);
            const auto it = ps_.find({field, std::stoi(args[3])});
            // procps for a field it has nothing for: no output, exit 1.
            return it == ps_.end() ? FakeProcessRunner::finished("", 1)
                                   : FakeProcessRunner::finished("  " + it->second + "\n");
        }
        // Any program other than ps has to be tmux. Another path fails the test here but still
        // gets the tmux answer, so the run goes on.
        EXPECT_EQ(command.path, "/usr/bin/tmux");
        return tmuxAnswer_(command);
    }

    // Leaves out the ps calls that the runner records as well, and keeps the order in which the
    // tmux commands ran.
    std::vector<Command> tmuxCommands() const {
        std::vector<Command> out;
        for (auto& command : runner_.commands()) {
            if (command.path == "/usr/bin/tmux") {
                out.push_back(command);
            }
        }
        return out;
    }

    // Declaration order matters from here on: the HOME override and the paths below are built from
    // home_, and since members are destroyed in reverse, the override ends before the folder
    // object does.
    testing::TemporaryFolder home_;
    testing::ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
    const std::filesystem::path sessions_ = home_.path() / ".claude" / "sessions";
    const std::filesystem::path claude_ = home_.path() / "claude";
    // The master sides stay open for as long as the processes are needed, because closing one
    // hangs up the terminal and would end the session leader on it.
    std::vector<std::pair<pid_t, int>> claudes_;  // and the master side of their terminals
    pid_t live_ = -1;
    std::map<std::pair<std::string, pid_t>, std::string> ps_;
    std::function<ScriptOutcome(std::string_view)> scriptAnswer_;
    std::function<RunResult(const Command&)> tmuxAnswer_;
    // Both fakes look up the answers when they are called, so a test can replace ps_,
    // scriptAnswer_ or tmuxAnswer_ at any time although typing_ is built once. They are declared
    // before typing_, which is constructed with them.
    FakeProcessRunner runner_{[this](const Command& command) { return answer(command); }};
    FakeScriptRunner scripts_{[this](std::string_view source) { return scriptAnswer_(source); }};
    TerminalTyping typing_{runner_, scripts_, mainQueue()};
};

TEST_F(TypingTest, GivesEachReasonAndRunsOnlyTheScriptsItShould) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<std::string> reason;
        // Scripts run by this one typing: 0 when it is refused before AppleScript is reached, 1
        // when the script for the text fails or finds no tab, and 2 when the Return follows the
        // text.
        std::size_t scripts;
    };
    const auto ended = deadPid();
    // Several pid rows would reach the live process if the value were converted carelessly: 2^32 +
    // live_ cut to 32 bits is live_, and so is live_ + 0.5 cut to an integer. Zero and negative
    // pids address process groups in kill, so they must be refused too.
    const Case cases[] = {
        {"typed", [] {}, std::nullopt, 2},
        {"no sessions folder", [&] { std::filesystem::remove_all(sessions_); }, noProcess, 0},
        {"another session's file only",
         [&] {
             // Leaves a well-formed session file in the folder, but not the one asked for, so a
             // file must be matched by its session and not merely by being there.
             std::filesystem::remove_all(sessions_);
             std::filesystem::create_directories(sessions_);
             std::filesystem::copy(
                 std::filesystem::path(VESK_TEST_DATA_DIR) / "claude-code/sessions/48213.json",
                 sessions_);
         },
         noProcess, 0},
        {"the process has ended", [&] { writeSession("2887.json", sessionFile(ended).dump()); },
         noProcess, 0},
        {"not a .json file",
         [&] { std::filesystem::rename(sessions_ / "2887.json", sessions_ / "2887.json.tmp"); },
         noProcess, 0},
        {"not JSON", [&] { writeSession("2887.json", "{\"pid\":"); }, noProcess, 0},
        {"not an object", [&] { writeSession("2887.json", "[1,2]"); }, noProcess, 0},
        {"sessionId not a string", withMember("sessionId", 7), noProcess, 0},
        {"pid a string", withMember("pid", std::to_string(live_)), noProcess, 0},
        {"pid negative (a process group)", withMember("pid", -live_), noProcess, 0},
        {"pid 0 (our own group)", withMember("pid", 0), noProcess, 0},
        {"pid past 32 bits", withMember("pid", (std::int64_t{1} << 32) + live_), noProcess, 0},
        {"pid a fraction", withMember("pid", live_ + 0.5), noProcess, 0},
        {"file of 65,536 bytes",
         [&] {
             std::string text = sessionFile(live_).dump();
             // Pads with spaces just before the closing brace, so the text stays valid JSON and
             // size alone decides. A dump of 500 bytes would get 65,036 spaces, which makes 65,536
             // in all.
             text.insert(text.size() - 1, 65536 - text.size(), ' ');
             writeSession("2887.json", text);
         },
         noProcess, 0},
        {"file of 65,535 bytes",
         [&] {
             std::string text = sessionFile(live_).dump();
             // One byte less than the case above is accepted, which fixes the largest readable
             // file at 65,535 bytes.
             text.insert(text.size() - 1, 65535 - text.size(), ' ');
             writeSession("2887.json", text);
         },
         std::nullopt, 2},
        // The stand-in leads its terminal's session: stopped, it still owns the foreground.
        {"the process is stopped", [&] { testing::stopProcess(live_); }, noProcess, 0},
        {"the file is older than its process (the pid was reused)",
         [&] {
             // The live process started moments ago, so a file last written an hour earlier can't
             // have come from it, even though the pid matches.
             std::filesystem::last_write_time(
                 sessions_ / "2887.json",
                 std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
         },
         noProcess, 0},
        {"a dead file beside a live one",
         [&] {
             // Both extra files name the wanted session, so the search must go on past a match
             // whose process is unusable until it finds the live one.
             writeSession("0000.json", sessionFile(ended).dump());
             writeSession("negative-pid.json",
                          R"({"pid":-4,"sessionId":")" + std::string(session) + R"("})");
         },
         std::nullopt, 2},
        {"ps has no terminal name",
         [&] {
             ps_.erase({"tty", live_});
         },
         noTerminal, 0},
        {"no terminal, as macOS shows it",
         [&] {
             ps_[{"tty", live_}] = "??";
         },
         noTerminal, 0},
        {"no terminal, as procps shows it",
         [&] {
             ps_[{"tty", live_}] = "?";
         },
         noTerminal, 0},
        {"ancestors reach init", [&] { ancestry(3, "/sbin/launchd"); }, outside, 0},
        {"ppid not a number",
         [&] {
             // A parent that can't be read as a number ends the climb with the same reason as
             // having no parent entry or reaching init.
             ps_[{"ppid", live_}] = "42a";
         },
         outside, 0},
        {"no ppid",
         [&] {
             ps_.erase({"ppid", live_});
         },
         outside, 0},
        {"Terminal as the 12th ancestor", [&] { ancestry(12, terminalCommand); }, std::nullopt, 2},
        {"Terminal as the 13th ancestor", [&] { ancestry(13, terminalCommand); }, outside, 0},
        {"iTerm",
         [&] {
             ps_[{"comm", terminalPid}] = iTermCommand;
         },
         std::nullopt, 2},
        {"no tab with the device",
         [&] { scriptAnswer_ = [](std::string_view) { return ScriptOutcome::result("missing"); }; },
         noTab, 1},
        {"automation refused for iTerm",
         [&] {
             ps_[{"comm", terminalPid}] = iTermCommand;
             // -1743 gets the permission message, while the -600 of the next case gets the general
             // message with its number. Either way the Return is not attempted, hence one script.
             scriptAnswer_ = [](std::string_view) { return ScriptOutcome::failed(-1743); };
         },
         automation, 1},
        {"another script error",
         [&] { scriptAnswer_ = [](std::string_view) { return ScriptOutcome::failed(-600); }; },
         "Couldn't type into the terminal (error -600).", 1},
        {"the Return run fails",
         [&] {
             scriptAnswer_ = [](std::string_view source) {
                 // An empty text makes the script contain do script "", which tells the Return run
                 // from the text run. Its failure gives no reason to the caller, because the text
                 // is already in the tab.
                 return source.find("do script \"\"") != std::string_view::npos
                            ? ScriptOutcome::failed(-1728)
                            : ScriptOutcome::result("ok");
             };
         },
         std::nullopt, 2},
        {"tmux is not installed",
         [&] {
             // A tmux server as the ancestor sends typing to tmux instead of AppleScript, so no
             // script runs even though typing fails.
             ps_[{"comm", terminalPid}] = "tmux: server";
         },
         noTab, 0},
    };
    for (const auto& c : cases) {
        useDefaultWorld();
        c.arrange();
        // The fake keeps its recordings across cases, so each case is judged by the difference and
        // not by the total.
        const auto before = scripts_.sources().size();
        EXPECT_EQ(typing_.typePrompt(session, "run the tests"), c.reason) << c.what;
        EXPECT_EQ(scripts_.sources().size() - before, c.scripts) << c.what;
    }
}

TEST_F(TypingTest, LogsOnlyTheFailedTypingRun) {
    // Passed to nothing: while it exists it receives the log lines. Of the three typings below,
    // the first fails on the text and is logged, while a failed Return and a missing tab leave no
    // line.
    FakeLogSink log;
    scriptAnswer_ = [](std::string_view) { return ScriptOutcome::failed(-1743); };
    typing_.typePrompt(session, "hello");
    scriptAnswer_ = [](std::string_view source) {
        return source.find("do script \"\"") != std::string_view::npos
                   ? ScriptOutcome::failed(-1728)
                   : ScriptOutcome::result("ok");
    };
    typing_.typePrompt(session, "hello");
    scriptAnswer_ = [](std::string_view) { return ScriptOutcome::result("missing"); };
    typing_.typePrompt(session, "hello");
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{LogLevel::error, "prompt", "prompt script failed: -1743"}));
}

TEST_F(TypingTest, TypesTheTextThenReturnOnTheMainThreadAQuarterSecondApart) {
    std::vector<bool> onMain;
    std::vector<std::chrono::steady_clock::time_point> times;
    // Records the thread and the time from inside the script run, so the checks below cover where
    // and when the scripts ran and not where typePrompt was called.
    scriptAnswer_ = [&](std::string_view) {
        onMain.push_back(mainQueue().isCurrent());
        times.push_back(std::chrono::steady_clock::now());
        return ScriptOutcome::result("ok");
    };
    // A successful typing gives nullopt, so starting from a text shows that the call really took
    // place.
    std::optional<std::string> reason = "not run";
    testing::runOffMainThread(
        [&] { reason = typing_.typePrompt(session, "say \"hi\"\r\nthen\nthis\rstays"); });
    EXPECT_EQ(reason, std::nullopt);
    // "\r\n" and "\n" each become one space, since a line break would submit the prompt early,
    // while a lone "\r" is kept. The second script, with an empty text, is the Return.
    EXPECT_THAT(scripts_.sources(),
                ElementsAre(typingScript(TerminalApp::terminal, "/dev/ttys003",
                                         "say \"hi\" then this\rstays"),
                            typingScript(TerminalApp::terminal, "/dev/ttys003", "")));
    EXPECT_THAT(onMain, ElementsAre(true, true));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 250ms);
}

TEST_F(TypingTest, AnswersLikeAScriptThatDoesNotCompileWhereThereIsNoAppleScript) {
    UnsupportedScriptRunner noAppleScript;
    // Shares the fixture's runner, so the process, tty and ancestor checks pass and the failure
    // comes from the script runner alone.
    const TerminalTyping typing(runner_, noAppleScript, mainQueue());
    FakeLogSink log;
    EXPECT_EQ(typing.typePrompt(session, "hello"),
              "Couldn't type into the terminal (error -2740).");
}

TEST_F(TypingTest, DrivesTmuxThroughABufferOnTheSessionsServer) {
    // TMUX holds the socket path, the server's pid and a session number, separated by commas. The
    // part before the first comma must come back as the argument of -S in each command expected
    // below.
    const pid_t inTmux = startClaude("/tmp/tmux-1000/work,3121,0");
    writeSession("2887.json", sessionFile(inTmux).dump());
    ps_ = {
        {{"tty", inTmux}, "pts/4"}, {{"ppid", inTmux}, "3121"}, {{"comm", 3121}, "tmux: server"}};
    tmuxAnswer_ = [](const Command& command) {
        // The subcommand is at index 2 because -S and the socket path come first. In the listing,
        // /dev/pts/40 stands before /dev/pts/4 and begins with the same characters, so the device
        // must be compared whole to arrive at %7.
        return command.arguments[2] == "list-panes"
                   ? FakeProcessRunner::finished("%0 /dev/pts/2\n%3 /dev/pts/40\n%7 /dev/pts/4\n")
                   : FakeProcessRunner::finished("");
    };
    // Full of characters that a shell or tmux would interpret, plus the key name Enter. The
    // commands expected below carry it as the input of load-buffer and never as an argument.
    const std::string text = R"x(echo "$(id)" 'a' \ `date` ~ %1 #{pane_id} Enter;)x";
    EXPECT_EQ(typing_.typePrompt(session, text), std::nullopt);

    const auto commands = tmuxCommands();
    ASSERT_EQ(commands.size(), 5u);
    // The buffer's name is chosen at run time, so it is read from load-buffer: -S, path,
    // load-buffer, -b, name puts it at index 4. The size check avoids reading past the end if the
    // command has another shape.
    const std::string buffer = commands[1].arguments.size() > 4 ? commands[1].arguments[4] : "";
    EXPECT_THAT(buffer, ::testing::StartsWith("brindlex-prompt-"));
    const std::vector<std::string> socket{"-S", "/tmp/tmux-1000/work"};
    auto with = [&](std::vector<std::string> arguments,
                    std::optional<std::string> input = std::nullopt) {
        arguments.insert(arguments.begin(), socket.begin(), socket.end());
        return Command{"/usr/bin/tmux", arguments, std::nullopt, std::nullopt, input};
    };
    // The panes are listed again before the Return, so the key goes to a pane found anew after the
    // paste. In paste-buffer, -d deletes the buffer once pasted and -p brackets the paste for
    // programs that ask for it.
    EXPECT_THAT(commands, ElementsAre(with({"list-panes", "-a", "-F", "#{pane_id} #{pane_tty}"}),
                                      with({"load-buffer", "-b", buffer, "-"}, text),
                                      with({"paste-buffer", "-d", "-p", "-b", buffer, "-t", "%7"}),
                                      with({"list-panes", "-a", "-F", "#{pane_id} #{pane_tty}"}),
                                      with({"send-keys", "-t", "%7", "Enter"})));
    EXPECT_THAT(scripts_.sources(), IsEmpty());

    // Another typing pastes from a buffer of its own.
    EXPECT_EQ(typing_.typePrompt(session, text), std::nullopt);
    ASSERT_EQ(tmuxCommands().size(), 10u);
    // Each typing takes five commands, so index 6 is the second load-buffer. Socket and options
    // are the same in both, so a difference in the arguments can only be the buffer's name.
    EXPECT_NE(tmuxCommands()[6].arguments, commands[1].arguments);
}

TEST_F(TypingTest, GivesTmuxReasonsLikeScriptOnes) {
    ps_[{"comm", terminalPid}] = "tmux: server";
    struct Case {
        const char* what;
        std::function<RunResult(const Command&)> tmux;
        std::optional<std::string> reason;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"no pane with the device",
         [](const Command&) { return FakeProcessRunner::finished("%0 /dev/pts/30\n"); },
         noTab,
         {"list-panes"}},
        // What the client does when no server answers on the socket.
        {"no tmux server",
         [](const Command&) { return FakeProcessRunner::finished("", 1); },
         noTab,
         {"list-panes"}},
        {"tmux hangs",
         [](const Command&) {
             return RunResult{RunResult::End::timedOut, {}, ""};
         },
         "Couldn't type into the terminal (error 137).",
         {"list-panes"}},
        {"loading the buffer fails",
         [](const Command& command) {
             // The subcommand is at index 0 in this test: live_ was started without TMUX, so no -S
             // and path come before it.
             return command.arguments[0] == "list-panes"
                        ? FakeProcessRunner::finished("%1 /dev/ttys003\n")
                        : FakeProcessRunner::finished("", 1);
         },
         "Couldn't type into the terminal (error 1).",
         {"list-panes", "load-buffer"}},
        // The buffer that holds the prompt is not left behind.
        {"pasting fails",
         [](const Command& command) {
             return command.arguments[0] == "list-panes"
                        ? FakeProcessRunner::finished("%1 /dev/ttys003\n")
                        : FakeProcessRunner::finished("", command.arguments[0] == "paste-buffer");
         },
         "Couldn't type into the terminal (error 1).",
         {"list-panes", "load-buffer", "paste-buffer", "delete-buffer"}},
        {"the Return fails",
         [](const Command& command) {
             // Only send-keys ends in "Enter" here. As with scripts, a failed Return gives no
             // reason, because the text has already been pasted.
             const bool enter = command.arguments.back() == "Enter";
             return command.arguments[0] == "list-panes"
                        ? FakeProcessRunner::finished("%1 /dev/ttys003\n")
                        : FakeProcessRunner::finished("", enter ? 1 : 0);
         },
         std::nullopt,
         {"list-panes", "load-buffer", "paste-buffer", "list-panes", "send-keys"}},
    };
    FakeLogSink log;
    for (const auto& c : cases) {
        tmuxAnswer_ = c.tmux;
        const auto before = tmuxCommands().size();
        EXPECT_EQ(typing_.typePrompt(session, "hello"), c.reason) << c.what;
        const auto all = tmuxCommands();
        std::vector<std::string> run;
        for (auto command = all.begin() + static_cast<std::ptrdiff_t>(before); command != all.end();
             ++command) {
            // Compares subcommands only; the full arguments are checked in the test above.
            run.push_back(command->arguments.front());
        }
        EXPECT_EQ(run, c.commands) << c.what;
    }
    // The live process has no TMUX: the default server.
    EXPECT_EQ(tmuxCommands().front().arguments.front(), "list-panes");
}

TEST(PsField, ReadsTheFieldsOfThisProcess) {
    UnsupportedScriptRunner noAppleScript;
    const TerminalTyping typing(spawn, noAppleScript, mainQueue());
    EXPECT_EQ(typing.psField("ppid", ::getpid()), std::to_string(::getppid()));
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(typing.psField("comm", ::getpid()), comm);

    // The controlling terminal, if any: field 7 of /proc/self/stat, after the command's ")".
    std::string stat;
    std::getline(std::ifstream("/proc/self/stat"), stat);
    // The command name in parentheses may itself hold spaces or parentheses, so the split starts
    // after the last ")". "12 (a) b) S 1" leaves "S 1", with the state as the first field.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    int parent = 0, group = 0, sessionId = 0, terminal = 0;
    fields >> state >> parent >> group >> sessionId >> terminal;
    const auto tty = typing.psField("tty", ::getpid());
    ASSERT_TRUE(tty);
    // Works with or without a controlling terminal: ps must show "?" exactly when the kernel gives
    // terminal number 0.
    EXPECT_EQ(*tty == "?", terminal == 0) << *tty;

    EXPECT_EQ(typing.psField("ppid", 0x7FFFFFFF), std::nullopt);  // no such process
}

}  // namespace
}  // namespace brindlex
