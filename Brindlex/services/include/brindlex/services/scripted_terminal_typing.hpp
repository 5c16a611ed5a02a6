#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <brindlex/desktop/script_runner.hpp>

namespace brindlex {

// The terminal that hosts a Claude Code session.
enum class TerminalApp : std::uint8_t { terminal, iTerm, tmux };

// The AppleScript string literal of `value`: backslashes doubled, then quotes escaped, in quotes.
std::string appleScriptString(std::string_view value);

// The AppleScript that types `text` (with the Return the terminal adds) into the Terminal tab or
// iTerm2 session whose tty is `devicePath`; its result is "ok", or "missing" when there is no such
// tab. `app` is terminal or iTerm: tmux is driven by commands instead.
std::string typingScript(TerminalApp app, std::string_view devicePath, std::string_view text);

// Typing into the terminals that only AppleScript drives, Terminal and iTerm2: the way in for a
// session outside tmux. Where the script runner cannot run AppleScript (on Linux it never can),
// every typing answers as a script that did not compile, which the phone is told as such.
class ScriptedTerminalTyping {
  public:
    // The system refused to let the app send Apple events to the terminal.
    static constexpr long automationRefused = -1743;

    explicit ScriptedTerminalTyping(ScriptRunner& scripts) : scripts_(scripts) {}

    // The scripted terminal whose program ps shows as `command`: Terminal or iTerm2, else none.
    static std::optional<TerminalApp> terminalOf(std::string_view command);

    // Types `text` into the tab whose tty is `devicePath` of `app` (terminal or iTerm); runs
    // the script on the calling thread, which must be the main thread, where scripts run.
    ScriptOutcome type(TerminalApp app, std::string_view devicePath, std::string_view text) const;

  private:
    ScriptRunner& scripts_;
};

}  // namespace brindlex
