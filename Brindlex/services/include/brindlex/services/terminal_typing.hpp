#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/services/scripted_terminal_typing.hpp>

namespace brindlex {

// Types a phone's prompt into the terminal of a Claude Code session: finds the session's process
// through Claude Code's session files, its terminal device and the terminal hosting it through ps,
// and types the text into that tab, then after 0.25 s one more Return. It types only while that
// process holds its terminal's foreground, so that a shell never gets the text. tmux is driven by
// its own commands; a session outside tmux goes to `ScriptedTerminalTyping`. Either way both runs
// happen on the main thread, while everything else happens on the calling thread, which waits.
// Keeps no state.
class TerminalTyping {
  public:
    TerminalTyping(ProcessRunner& processes, ScriptRunner& scripts, DispatchQueue& mainQueue)
        : processes_(processes), scripted_(scripts), main_(mainQueue) {}

    // None when the text was typed, else the reason to show on the phone.
    std::optional<std::string> typePrompt(std::string_view sessionId, std::string_view text) const;

    // The live process of the session, from the first session file in ".claude/sessions" of the
    // home folder that names it and whose process is the Claude Code that wrote it.
    std::optional<pid_t> sessionProcessID(std::string_view sessionId) const;
    // What ps reports for one field of a process ("tty", "ppid", "comm"), trimmed; none when it
    // reports nothing.
    std::optional<std::string> psField(std::string_view field, pid_t pid) const;
    // The terminal among the first 12 ancestors of the process (its parent first).
    std::optional<TerminalApp> terminalApp(pid_t pid) const;

  private:
    struct Tab;

    ScriptOutcome typeOnMain(const Tab& tab, std::string_view text) const;
    ScriptOutcome typeIntoTmux(const Tab& tab, std::string_view text) const;

    ProcessRunner& processes_;
    ScriptedTerminalTyping scripted_;
    DispatchQueue& main_;
};

}  // namespace brindlex
