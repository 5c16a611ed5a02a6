#include <brindlex/services/terminal_typing.hpp>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/runtime/log.hpp>
#include <brindlex/runtime/text.hpp>
#include <brindlex/services/command_runner.hpp>

#include <brindlex/services/session_files.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view psPath = "/bin/ps";
constexpr std::string_view tmuxPath = "/usr/bin/tmux";
// What ps shows as the command of a tmux server on Linux.
constexpr std::string_view tmuxServer = "tmux: server";

constexpr int maxAncestors = 12;
constexpr auto returnDelay = 250ms;

constexpr std::string_view noProcess = "Couldn't find this session's process on this computer.";
constexpr std::string_view noTerminal = "Couldn't find this session's terminal.";
// Neither in tmux nor in a terminal that `ScriptedTerminalTyping` drives.
constexpr std::string_view outsideTerminals =
    "This session is open outside Terminal or iTerm; only those two are supported for now.";
constexpr std::string_view noTab = "Couldn't find this session's terminal tab.";
// Only the scripted terminals' typing can be refused so.
constexpr std::string_view automationNeeded =
    "Typing into the terminal needs your permission on this computer.";

// A decimal 32-bit signed number: an optional sign, then digits only.
std::optional<pid_t> parsePid(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || value > std::int64_t{INT32_MAX} + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    return static_cast<pid_t>(negative ? -value : value);
}

// Claude Code gets one line: CR LF, then LF, each become a space; a lone CR stays.
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i] == '\n' ? ' ' : text[i];
        }
    }
    return out;
}

// The tmux server the process belongs to: the socket in its TMUX variable ("socket,pid,session"),
// when its environment can be read.
std::optional<std::string> tmuxSocket(pid_t pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');) {
        if (entry.starts_with("TMUX=")) {
            std::string socket = entry.substr(5, entry.find(',') - 5);
            return socket.empty() ? std::nullopt : std::optional(socket);
        }
    }
    return std::nullopt;
}

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
    char state = 0;
    pid_t group = 0;
    pid_t terminalGroup = -1;  // the foreground group of its terminal; -1 without a terminal
    unsigned long long startTicks = 0;  // clock ticks after boot
};

std::optional<ProcessStat> processStat(pid_t pid) {
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    // The command name before the fields is in parentheses and may hold spaces and ")" itself.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    ProcessStat stat;
    std::string skipped;
    fields >> stat.state >> skipped >> stat.group >> skipped >> skipped >> stat.terminalGroup;
    for (int field = 9; field < 22; ++field) {
        fields >> skipped;
    }
    fields >> stat.startTicks;
    return fields ? std::optional(stat) : std::nullopt;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::string_view baseName(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
}

// Whether the process's command line is Claude Code's: its native program "claude", or the npm
// package's script run by a JavaScript runtime (before Claude Code renames its process "claude").
bool isClaudeCode(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string program;
    std::string script;
    std::getline(cmdline, program, '\0');
    std::getline(cmdline, script, '\0');
    if (baseName(program) == "claude") {
        return true;
    }
    const auto runtime = baseName(program);
    const bool javaScript = runtime == "node" || runtime == "nodejs" || runtime == "bun";
    return javaScript && (baseName(script) == "claude" ||
                          std::string_view(script).ends_with("/claude-code/cli.js"));
}

// Whether the process is the Claude Code that wrote its session file, not one that got its pid
// later (a shell, say, once Claude Code died without removing the file): Claude Code's command
// line, and a start no later than the file's last write.
bool wroteSessionFile(pid_t pid, const timespec& written) {
    if (!isClaudeCode(pid)) {
        return false;
    }
    const auto stat = processStat(pid);
    timespec now{};
    timespec sinceBoot{};
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!stat || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        return false;
    }
    const std::int64_t started =
        nanoseconds(now) - nanoseconds(sinceBoot) +
        static_cast<std::int64_t>(stat->startTicks) * (1'000'000'000 / ticksPerSecond);
    // File times come from the kernel's coarse clock and the boot's wall-clock time from two
    // readings: a second absorbs both, while a process that took over a dead session's pid started
    // long after that session last wrote its file.
    constexpr std::int64_t slack = 1'000'000'000;
    return started <= nanoseconds(written) + slack;
}

// Whether the process reads its terminal now: its group is the terminal's foreground group and
// it is not stopped. A Claude Code suspended with Ctrl+Z or sent to the background leaves the
// terminal to the shell, which would run the prompt as a command.
bool holdsItsTerminal(pid_t pid) {
    const auto stat = processStat(pid);
    return stat && stat->terminalGroup > 0 && stat->group == stat->terminalGroup &&
           stat->state != 'T' && stat->state != 't';
}

// A name for a tmux buffer that no other typing uses at the same time, in this app or another.
std::string uniqueBufferName() {
    static std::atomic<std::uint64_t> count{0};
    return "brindlex-prompt-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// A tmux command that did not succeed, in the scripts' terms: "missing" when there is no tmux to
// start, else an error: its exit status, or 128 plus the signal that ended it (as a shell shows
// it).
std::optional<ScriptOutcome> tmuxFailure(const RunResult& result) {
    if (result.end == RunResult::End::notStarted) {
        return ScriptOutcome::result("missing");
    }
    if (result.end == RunResult::End::timedOut) {
        return ScriptOutcome::failed(128 + SIGKILL);
    }
    if (result.status.success()) {
        return std::nullopt;
    }
    return ScriptOutcome::failed(result.status.signaled ? 128 + result.status.code
                                                        : result.status.code);
}

// The reason for the phone, or none when the text was typed.
std::optional<std::string> reasonFor(const ScriptOutcome& outcome) {
    if (outcome.error) {
        const long number = *outcome.error;
        // "prompt script failed: %{public}ld"
        Log::prompt.error("prompt script failed: " + std::to_string(number));
        if (number == ScriptedTerminalTyping::automationRefused) {
            return std::string(automationNeeded);
        }
        return "Couldn't type into the terminal (error " + std::to_string(number) + ").";
    }
    if (outcome.text == "missing") {
        return std::string(noTab);
    }
    return std::nullopt;
}

}  // namespace

// Where to type: the terminal, the session's device and, for tmux, the server's socket.
struct TerminalTyping::Tab {
    TerminalApp app;
    std::string devicePath;
    std::optional<std::string> tmuxSocket;
};

std::optional<std::string> TerminalTyping::typePrompt(std::string_view sessionId,
                                                      std::string_view text) const {
    const auto pid = sessionProcessID(sessionId);
    if (!pid) {
        return std::string(noProcess);
    }
    const auto tty = psField("tty", *pid);
    // macOS's ps shows "??" for no terminal, procps "?".
    if (!tty || *tty == "??" || *tty == "?") {
        return std::string(noTerminal);
    }
    const auto app = terminalApp(*pid);
    if (!app) {
        return std::string(outsideTerminals);
    }
    const Tab tab{*app, "/dev/" + *tty,
                  *app == TerminalApp::tmux ? tmuxSocket(*pid) : std::nullopt};
    if (!holdsItsTerminal(*pid)) {
        return std::string(noProcess);
    }
    if (auto reason = reasonFor(typeOnMain(tab, oneLine(text)))) {
        return reason;
    }
    std::this_thread::sleep_for(returnDelay);
    // Suspended meanwhile, Claude Code may leave the text unread in the terminal for the shell,
    // which the Return would have run.
    if (holdsItsTerminal(*pid)) {
        typeOnMain(tab, "");  // the Return that submits; its failure is not the phone's concern
    }
    return std::nullopt;
}

std::optional<pid_t> TerminalTyping::sessionProcessID(std::string_view sessionId) const {
    for (const auto& [session, written] : sessionFiles()) {
        const auto id = session.find("sessionId");
        if (id == session.end() || !id->is_string() ||
            id->get_ref<const std::string&>() != sessionId) {
            continue;
        }
        // Only positive numbers: kill() reads 0 and negative ones as process groups.
        const auto pid = session.find("pid");
        if (pid == session.end() || !pid->is_number_unsigned()) {
            continue;
        }
        const auto value = pid->get<std::uint64_t>();
        if (value == 0 || value > INT32_MAX || ::kill(static_cast<pid_t>(value), 0) != 0 ||
            !wroteSessionFile(static_cast<pid_t>(value), written)) {
            continue;
        }
        return static_cast<pid_t>(value);
    }
    return std::nullopt;
}

std::optional<std::string> TerminalTyping::psField(std::string_view field, pid_t pid) const {
    const RunResult result =
        processes_.run(Command{std::string(psPath),
                               {"-o", std::string(field) + "=", "-p", std::to_string(pid)},
                               std::nullopt,
                               std::nullopt},
                       toolLimits);
    if (!result.finished() || !isValidUtf8(result.output)) {
        return std::nullopt;
    }
    const std::string_view value = trimmed(result.output);
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

std::optional<TerminalApp> TerminalTyping::terminalApp(pid_t pid) const {
    for (int step = 0; step < maxAncestors; ++step) {
        const auto parent = parsePid(psField("ppid", pid));
        if (!parent || *parent < 2) {
            return std::nullopt;
        }
        const std::string command = psField("comm", *parent).value_or("");
        if (const auto scripted = ScriptedTerminalTyping::terminalOf(command)) {
            return scripted;
        }
        if (command.find(tmuxServer) != std::string::npos) {
            return TerminalApp::tmux;
        }
        pid = *parent;
    }
    return std::nullopt;
}

// Runs one typing on the main thread, where the scripts run; the caller waits. A session outside
// tmux is left to the scripted terminals.
ScriptOutcome TerminalTyping::typeOnMain(const Tab& tab, std::string_view text) const {
    return main_.syncResult([&] {
        return tab.app == TerminalApp::tmux ? typeIntoTmux(tab, text)
                                            : scripted_.type(tab.app, tab.devicePath, text);
    });
}

// tmux answers in the scripts' terms: "missing" when no pane has the device (or there is no tmux,
// or no server answers on the session's socket), "ok" once typed, a failed command as an error.
// The text is pasted from a buffer that tmux reads on its standard input: on a command line, any
// local user could read it, and nothing in it is read as a key name or a command. The paste is
// bracketed when the program in the pane asked for that. An empty text sends Return alone.
ScriptOutcome TerminalTyping::typeIntoTmux(const Tab& tab, std::string_view text) const {
    auto tmux = [&](std::vector<std::string> arguments,
                    std::optional<std::string> input = std::nullopt) {
        if (tab.tmuxSocket) {
            arguments.insert(arguments.begin(), {"-S", *tab.tmuxSocket});
        }
        return processes_.run(Command{std::string(tmuxPath), std::move(arguments), std::nullopt,
                                      std::nullopt, std::move(input)},
                              toolLimits);
    };
    const RunResult panes = tmux({"list-panes", "-a", "-F", "#{pane_id} #{pane_tty}"});
    // The client fails when no server answers on the socket: a session that cannot be found.
    if (panes.finished() && !panes.status.success()) {
        return ScriptOutcome::result("missing");
    }
    if (auto failure = tmuxFailure(panes)) {
        return *failure;
    }
    std::optional<std::string> pane;
    std::istringstream lines(panes.output);
    for (std::string line; !pane && std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.substr(space + 1) == tab.devicePath) {
            pane = line.substr(0, space);
        }
    }
    if (!pane) {
        return ScriptOutcome::result("missing");
    }
    const ScriptOutcome typed = ScriptOutcome::result("ok");
    if (text.empty()) {
        return tmuxFailure(tmux({"send-keys", "-t", *pane, "Enter"})).value_or(typed);
    }
    const std::string buffer = uniqueBufferName();
    if (auto failure = tmuxFailure(tmux({"load-buffer", "-b", buffer, "-"}, std::string(text)))) {
        return *failure;
    }
    if (auto failure = tmuxFailure(tmux({"paste-buffer", "-d", "-p", "-b", buffer, "-t", *pane}))) {
        // The prompt is not left behind in the server.
        tmux({"delete-buffer", "-b", buffer});
        return *failure;
    }
    return typed;
}

}  // namespace brindlex
