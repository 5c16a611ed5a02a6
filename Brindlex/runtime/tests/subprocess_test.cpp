/*
 * Runs real programs through the layers that handle child processes: a spawn that returns a
 * handle, a runner that collects output under time limits, a watcher that hands output and exit to
 * callbacks, and a helper that answers line by line. The tests start shell scripts or standard
 * tools whose output and end are known beforehand and compare what is reported. Where the process
 * itself matters, a test notes its pid and polls /proc until it is gone or, for a process with
 * another parent, at least a zombie. The polling loops are bounded, so a child that misbehaves
 * fails its test instead of hanging it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime/helper_process.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/runtime/watched_process.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using End = RunResult::End;

// The time the tool has to end, then the time its output may stay open after that.
constexpr RunLimits generous{10s, 2s};

// The whole script is a single argument after `-c`, so the shell parses it. The two empty members
// are the environment and the folder.
Command shell(std::string script) {
    return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}};
}

// True once the process is gone from the process table, reaped by whoever was its parent.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A zombie keeps its /proc entry, so this passes only after a wait on the process, which
        // is stricter than `endedWithin`.
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// True once the process runs no more: gone, or a zombie left to whoever adopted it.
bool endedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The line reads like `4242 (sleep) S 1 ...`. The name may itself hold spaces or
        // parentheses, so the state is looked for two places after the last `)`. A line that
        // cannot be read means the process is gone, and is tested first.
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z") {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A shell that starts a long-running child of its own, notes its pid in a file and waits for it.
class Grandchild {
  public:
    // `$!` is the pid of the `sleep`. The closing `wait` keeps the shell alive, so there is a
    // running tool with a running child when a test ends it.
    Command command() const { return shell("sleep 300 & echo $! > " + file_.string() + "; wait"); }

    // The grandchild's pid, once the shell has written it.
    pid_t pid() {
        // About 10 s at most. While the file is missing or empty the extraction fails and leaves
        // `pid_` at -1, which means another try; once read, the pid is kept for later calls.
        for (int i = 0; i < 2000 && pid_ <= 0; ++i) {
            std::ifstream(file_) >> pid_;
            if (pid_ <= 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
        return pid_;
    }

    // Ends it should the code under test have left it running.
    ~Grandchild() {
        if (pid_ > 0 && !endedWithin(pid_, 0ms)) {
            ::kill(pid_, SIGKILL);
        }
    }

  private:
    testing::TemporaryFolder folder_;
    // Built from `folder_`, so it has to stay declared after it: members are initialized in the
    // order of declaration.
    std::filesystem::path file_ = folder_.path() / "pid";
    pid_t pid_ = -1;
};

TEST(Subprocess, RefusesWhatItCannotStart) {
    // Two relative paths, an empty one, one that does not exist and a file that is no program. The
    // bare `sh` shows that PATH is not searched.
    for (const auto& path : {"sh", "bin/sh", "", "/nonexistent/tool", "/etc/hostname"}) {
        EXPECT_FALSE(Subprocess::spawn(Command{path, {}, {}, {}}, Subprocess::Output::null))
            << path;
    }
    // The program itself is fine here; a folder that cannot be entered has to fail the spawn as
    // well.
    EXPECT_FALSE(Subprocess::spawn(Command{"/bin/pwd", {}, {}, "/nonexistent/folder"},
                                   Subprocess::Output::null));
}

TEST(SpawnProcessRunner, ReportsHowTheToolEnded) {
    struct Case {
        const char* script;
        RunLimits limits;
        End end;
        // A number, then whether it is a signal's: `exit 3` gives {3, false}, a shell that sends
        // itself SIGTERM gives {SIGTERM, true}.
        ExitStatus status;
        std::string output;
    };
    // Only standard output is collected, so `err` is missing from the second row. In the last row
    // the shell ends at once, but the `sleep 3` it leaves behind holds the pipe beyond the 100ms
    // allowed, which gives outputOpen with the shell's own status.
    const Case cases[] = {
        {"printf 'a\\nb'", generous, End::finished, {0, false}, "a\nb"},
        {"printf out; echo err >&2; exit 3", generous, End::finished, {3, false}, "out"},
        {"kill -TERM $$", generous, End::finished, {SIGTERM, true}, ""},
        {"exec sleep 30", {100ms, 100ms}, End::timedOut, {}, ""},
        // The tool ends, a child of it keeps the output open.
        {"sleep 3 & echo started", {10s, 100ms}, End::outputOpen, {0, false}, "started\n"},
    };
    SpawnProcessRunner runner;
    for (const auto& c : cases) {
        const auto result = runner.run(shell(c.script), c.limits);
        EXPECT_EQ(result.end, c.end) << c.script;
        // The timed-out row leaves its status empty, so there is nothing to compare.
        if (c.end != End::timedOut) {
            EXPECT_EQ(result.status, c.status) << c.script;
        }
        EXPECT_EQ(result.output, c.output) << c.script;
    }
    EXPECT_EQ(runner.run(Command{"/nonexistent", {}, {}, {}}, generous).end, End::notStarted);
}

TEST(SpawnProcessRunner, AToolKilledAtTheLimitTakesWhatItStartedWithIt) {
    // Killing the shell alone would leave its `sleep 300` running, so the kill has to reach
    // further than the direct child.
    Grandchild grandchild;
    // Long enough for the shell to have started its child when the limit comes.
    const auto result = SpawnProcessRunner().run(grandchild.command(), {2s, 100ms});
    EXPECT_EQ(result.end, End::timedOut);
    const pid_t pid = grandchild.pid();
    ASSERT_GT(pid, 0);
    // Not `reapedWithin`: with its shell dead, the grandchild belongs to whichever process adopts
    // it, and that one may leave it a zombie for a while.
    EXPECT_TRUE(endedWithin(pid, 10s));
}

TEST(SpawnProcessRunner, ReadsLargeOutputWhileTheToolRuns) {
    // More than a pipe holds: the tool would stall if nobody read until it ended.
    const auto result = SpawnProcessRunner().run(shell("head -c 3000000 /dev/zero"), generous);
    EXPECT_EQ(result.end, End::finished);
    // The output is all NUL bytes, so this also shows that it is kept by length and not cut at the
    // first NUL.
    EXPECT_EQ(result.output, std::string(3000000, '\0'));
}

TEST(SpawnProcessRunner, AToolThatFloodsItsOutputIsStoppedAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    // `yes` never stops writing. A loop that reads for as long as there is data, without looking
    // at the clock, would never get to the limit.
    const auto result = SpawnProcessRunner().run(Command{"/usr/bin/yes", {}, {}, {}}, {50ms, 50ms});
    EXPECT_EQ(result.end, End::timedOut);
    // Far more than the two limits of 50ms, to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SpawnProcessRunner, GivesTheChildTheEnvironmentAndFolderAsked) {
    testing::TemporaryFolder folder;
    SpawnProcessRunner runner;
    const auto env = runner.run(
        Command{"/usr/bin/env", {}, std::vector<std::string>{"ONLY=this"}, {}}, generous);
    // Exactly one line: the list given replaces the inherited environment instead of adding to it.
    EXPECT_EQ(env.output, "ONLY=this\n");
    const auto pwd = runner.run(Command{"/bin/pwd", {}, {}, folder.path().string()}, generous);
    EXPECT_EQ(pwd.output, folder.path().string() + "\n");
    // Arguments reach the tool as they are, with nothing a shell would read into them.
    const auto echo =
        runner.run(Command{"/bin/echo", {"$(id)", "a b", "*", "\"q\"\\"}, {}, {}}, generous);
    EXPECT_EQ(echo.output, "$(id) a b * \"q\"\\\n");
}

TEST(SpawnProcessRunner, FeedsTheInputOnStandardInputThenItsEnd) {
    struct Case {
        const char* what;
        Command command;
        End end;
        std::string output;
    };
    // The length is passed because the literal holds a NUL, at which a plain conversion would stop
    // and leave just `a`.
    const std::string bytes("a\0b \"$(id)\"\nlast", 15);
    // The 60000 bytes fit into a Linux pipe's usual 65536, so `echo` can end without reading them.
    // `4 << 20` is 4 MiB, which does not fit, and the run is refused before the tool starts.
    const Case cases[] = {
        {"read to the end", Command{"/bin/cat", {}, {}, {}, bytes}, End::finished, bytes},
        {"nothing, then the end", Command{"/bin/cat", {}, {}, {}, ""}, End::finished, ""},
        // Leaving the input unread is no fault of the tool, and no SIGPIPE for the app.
        {"not read", Command{"/bin/echo", {"done"}, {}, {}, std::string(60000, 'x')}, End::finished,
         "done\n"},
        {"more than a pipe holds", Command{"/bin/cat", {}, {}, {}, std::string(4 << 20, 'x')},
         End::notStarted, ""},
    };
    SpawnProcessRunner runner;
    for (const auto& c : cases) {
        const auto result = runner.run(c.command, generous);
        EXPECT_EQ(result.end, c.end) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
    }
}

TEST(SpawnProcessRunner, ChildGetsNoStrayDescriptorAndDefaultSignals) {
    const int stray = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which the child has anyway, so finding one of those
    // open would prove nothing.
    ASSERT_GE(stray, 3);
    const auto fd = std::to_string(stray);
    // The script prints only if the descriptor came through, so empty output is the good result.
    const auto seen =
        SpawnProcessRunner().run(shell("test -e /proc/self/fd/" + fd + " && echo open"), generous);
    ::close(stray);
    EXPECT_EQ(seen.output, "");

    // A signal the app ignores is back at its default in the child.
    struct sigaction ignore {};
    struct sigaction old {};
    // An ignored signal stays ignored across exec, unlike one with a handler. Without a reset in
    // the child the shell would outlive its own signal and print `survived`.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &old);
    const auto killed = SpawnProcessRunner().run(shell("kill -USR1 $$; echo survived"), generous);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(killed.status, (ExitStatus{SIGUSR1, true}));
}

TEST(Subprocess, EnvironmentWithReplacesOnlyTheNamedVariables) {
    testing::ScopedEnvironment marker("BRINDLEX_MARKER", "kept");
    testing::ScopedEnvironment path("PATH", "/old");
    const auto env = environmentWith({{"PATH", "/new"}, {"ADDED", "1"}});
    EXPECT_THAT(env, ::testing::Contains("BRINDLEX_MARKER=kept"));
    EXPECT_THAT(env, ::testing::Contains("PATH=/new"));
    EXPECT_THAT(env, ::testing::Contains("ADDED=1"));
    // The old entry must be gone, not merely followed by the new one: with two PATH entries it
    // would be up to the reader which one counts.
    EXPECT_THAT(env, Not(::testing::Contains("PATH=/old")));
}

TEST(Subprocess, DetachedChildIsReapedAndReportsItsStatus) {
    auto child = Subprocess::spawn(shell("exit 7"), Subprocess::Output::null);
    ASSERT_TRUE(child);
    // Read before `detach`, which is called on the moved handle and takes the child over.
    const pid_t pid = child->pid();
    std::promise<ExitStatus> exited;
    std::move(*child).detach([&](ExitStatus status) { exited.set_value(status); });
    // The handler may have run already; the promise keeps the value until the future is taken.
    auto status = exited.get_future();
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), (ExitStatus{7, false}));
    EXPECT_TRUE(reapedWithin(pid, 5s));
}

TEST(Subprocess, DroppedAndLaunchedChildrenAreReapedOnceTheyEnd) {
    // The handle goes out of scope while the child most likely still sleeps. No one is left to
    // wait through it, yet the child must not remain as a zombie.
    pid_t dropped = -1;
    {
        auto child =
            Subprocess::spawn(Command{"/bin/sleep", {"0.2"}, {}, {}}, Subprocess::Output::pipe);
        ASSERT_TRUE(child);
        dropped = child->pid();
    }
    EXPECT_TRUE(reapedWithin(dropped, 10s));

    // A launch gives no pid: the child reports its own through a file.
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "pid";
    ASSERT_TRUE(SpawnProcessRunner().launch(shell("echo $$ > " + file.string())));
    pid_t launched = -1;
    // About 5 s at most; `launched` stays at -1 until the shell has written its pid.
    for (int i = 0; i < 1000 && launched <= 0; ++i) {
        std::this_thread::sleep_for(5ms);
        std::ifstream(file) >> launched;
    }
    ASSERT_GT(launched, 0);
    EXPECT_TRUE(reapedWithin(launched, 10s));
}

// A helper fed one request after another: it reads each as the app writes it, answers, and ends
// once the app lets go of its input.
TEST(Subprocess, FeedsAChildThroughAnInputSocketWhileItRuns) {
    auto child = Subprocess::spawn(Command{"/bin/cat", {}, {}, {}}, Subprocess::Output::pipe,
                                   Subprocess::Input::socket);
    ASSERT_TRUE(child);
    const auto echo = [&](const std::string& request) {
        EXPECT_EQ(::write(child->input(), request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        std::string answer;
        char buffer[64];
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Output may arrive in pieces, so the loop counts bytes: `first\n` is complete at 6. A
        // read that brings nothing is tried again after a pause, until the deadline.
        while (answer.size() < request.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::read(child->output(), buffer, sizeof buffer);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return answer;
    };
    EXPECT_EQ(echo("first\n"), "first\n");
    EXPECT_EQ(echo("second\n"), "second\n");
    const pid_t pid = child->pid();
    // Dropping the handle closes the input; `cat` then reads the end and exits, and must still be
    // reaped.
    child.reset();
    EXPECT_TRUE(reapedWithin(pid, 10s));

    // The command's own input and a socket of the app's are one too many.
    EXPECT_FALSE(Subprocess::spawn(Command{"/bin/cat", {}, {}, {}, "bytes"},
                                   Subprocess::Output::pipe, Subprocess::Input::socket));
}

TEST(Subprocess, WaitsAndSignalsThroughItsPidfd) {
    auto child = Subprocess::spawn(Command{"/bin/sleep", {"30"}, {}, {}}, Subprocess::Output::null);
    ASSERT_TRUE(child);
    // The child sleeps for 30 s, so this has to return empty at once instead of blocking.
    EXPECT_FALSE(child->tryWait());
    EXPECT_TRUE(child->signal(SIGKILL));
    std::optional<ExitStatus> status;
    // A kill takes effect a little later, so the status is polled for, about 5 s at most.
    for (int i = 0; i < 1000 && !status; ++i) {
        std::this_thread::sleep_for(5ms);
        status = child->tryWait();
    }
    EXPECT_EQ(status, (ExitStatus{SIGKILL, true}));
    EXPECT_FALSE(child->signal(SIGKILL));  // reaped: its pid may belong to another process now
}

TEST(WatchedProcess, HandsOverAllOutputBeforeTheExit) {
    std::mutex mutex;
    std::string output;
    std::promise<ExitStatus> exited;
    // `three` has no line break after it, so the handler must also be given an unfinished last
    // line. Chunks may be split anywhere, which is why they are joined before comparing.
    auto process =
        WatchedProcess::start(shell("printf 'one\\n'; sleep 0.05; printf 'two\\nthree'; exit 4"),
                              {.output =
                                   [&](std::string chunk) {
                                       // The handler runs on another thread while the test waits
                                       // for the exit.
                                       std::lock_guard lock(mutex);
                                       output += chunk;
                                   },
                               .exit = [&](ExitStatus status) { exited.set_value(status); }});
    ASSERT_TRUE(process);
    auto exit = exited.get_future();
    ASSERT_EQ(exit.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(exit.get(), (ExitStatus{4, false}));
    std::lock_guard lock(mutex);
    // Compared without any further wait: once the exit is reported, all output must have been
    // handed over.
    EXPECT_EQ(output, "one\ntwo\nthree");
}

TEST(WatchedProcess, DestroyingItEndsTheChildWithoutReportingTheExit) {
    // A plain bool will do only because the exit handler must not run during or after the reset.
    bool reported = false;
    auto process = WatchedProcess::start(
        shell("exec sleep 30"), {.output = {}, .exit = [&](ExitStatus) { reported = true; }});
    ASSERT_TRUE(process);
    const pid_t pid = process->pid();
    process.reset();
    EXPECT_TRUE(reapedWithin(pid, 10s));
    EXPECT_FALSE(reported);
}

TEST(WatchedProcess, DestroyingItEndsWhatTheChildStarted) {
    Grandchild grandchild;
    auto process = WatchedProcess::start(grandchild.command(), {});
    ASSERT_TRUE(process);
    // Taken before the reset: it waits until the shell has started its child, without which there
    // would be nothing left to check.
    const pid_t pid = grandchild.pid();
    ASSERT_GT(pid, 0);
    process.reset();
    EXPECT_TRUE(endedWithin(pid, 10s));
}

TEST(WatchedProcess, AHandlerMayDestroyIt) {
    std::promise<void> started;
    const std::shared_future<void> ready = started.get_future().share();
    std::atomic<bool> destroyed{false};
    std::unique_ptr<WatchedProcess> process;
    process = WatchedProcess::start(shell("echo ready; exec sleep 30"),
                                    {.output =
                                         [&, ready](std::string) {
                                             ready.wait();  // until `process` is set
                                             process.reset();
                                             // Written through the handler's captures after the
                                             // object is gone, so the running handler has to
                                             // outlive the object that was given it.
                                             destroyed = true;
                                         },
                                     .exit = {}});
    ASSERT_TRUE(process);
    const pid_t pid = process->pid();
    // Let go only now, so that the handler cannot reset `process` while this thread still assigns
    // it or reads its pid.
    started.set_value();
    for (int i = 0; i < 1000 && !destroyed; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(reapedWithin(pid, 10s));
}

TEST(WatchedProcess, StartsOnlyWhatCanBeStarted) {
    EXPECT_FALSE(WatchedProcess::start(Command{"/nonexistent/tool", {}, {}, {}}, {}));
    // A path that passes the check gives the system's error text; a relative one is turned down
    // with a message of its own.
    EXPECT_EQ(spawnFailure(Command{"/nonexistent/tool", {}, {}, {}}), "No such file or directory");
    EXPECT_EQ(spawnFailure(Command{"tool", {}, {}, {}}), "the path is not absolute");
}

// A helper that answers each line: "hang" never, "end" by ending, "long" with a line too long for
// the bound, anything else with itself.
HelperProcess answering(std::size_t maxLine = 64) {
    return HelperProcess(shell("while read -r line; do case $line in"
                               " hang) sleep 30;;"
                               " end) exit 0;;"
                               " long) printf '%0100d' 0; sleep 30;;"
                               " *) echo \"$line\";;"
                               " esac; done"),
                         maxLine);
}

TEST(HelperProcess, AnswersRequestAfterRequestFromOneProcess) {
    auto helper = answering();
    // Nothing runs until the first `send`.
    EXPECT_FALSE(helper.pid());
    // Two requests in one write: the second answer may arrive along with the first and must be
    // kept for the next `readLine`.
    ASSERT_TRUE(helper.send("one\ntwo\n", 10s));
    const auto pid = helper.pid();
    EXPECT_EQ(helper.readLine(10s), "one");
    EXPECT_EQ(helper.readLine(10s), "two");
    ASSERT_TRUE(helper.send("three\n", 10s));
    EXPECT_EQ(helper.readLine(10s), "three");
    EXPECT_EQ(helper.pid(), pid);
}

TEST(HelperProcess, EndsAHelperThatFailsAndStartsAnotherAtTheNextRequest) {
    using Failure = HelperProcess::Failure;
    struct Case {
        const char* request;
        Failure failure;
    };
    const Case cases[] = {
        {"hang", Failure::timedOut},
        {"end", Failure::ended},
        {"long", Failure::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto helper = answering();
        ASSERT_TRUE(helper.send(std::string(c.request) + "\n", 10s));
        // Read while the helper still counts as running; after the failure `pid()` is empty.
        const pid_t first = *helper.pid();
        // `hang` uses up its whole limit, so it gets a short one. The other two fail by themselves
        // long before 10 s.
        const auto answer = helper.readLine(c.failure == Failure::timedOut ? 300ms : 10s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.failure);
        EXPECT_FALSE(helper.pid());
        EXPECT_TRUE(endedWithin(first, 10s));
        ASSERT_TRUE(helper.send("again\n", 10s));
        EXPECT_NE(helper.pid(), first);
        EXPECT_EQ(helper.readLine(10s), "again");  // nothing of the last one's output
    }
}

TEST(HelperProcess, StopEndsAWaitAtOnceAndStartsNoOther) {
    auto helper = answering();
    ASSERT_TRUE(helper.send("hang\n", 10s));
    const pid_t pid = *helper.pid();
    // The 300 s are far beyond the 30 s waited below, so only `stop` can end the read in time.
    auto waiting = std::async(std::launch::async, [&] { return helper.readLine(300s); });
    std::this_thread::sleep_for(50ms);
    helper.stop();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    const auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), HelperProcess::Failure::stopped);
    EXPECT_TRUE(endedWithin(pid, 10s));
    // Stopping is final, unlike the failures in the test above, after which the next `send` starts
    // a new helper.
    const auto sent = helper.send("again\n", 10s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), HelperProcess::Failure::stopped);
    EXPECT_FALSE(helper.pid());
}

TEST(HelperProcess, ReportsAHelperThatCannotStart) {
    HelperProcess helper(Command{"/nonexistent/helper", {}, {}, {}});
    // The constructor reports nothing; a command that cannot run shows at the first request.
    const auto sent = helper.send("x\n", 10s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), HelperProcess::Failure::notStarted);
}

}  // namespace
}  // namespace brindlex
