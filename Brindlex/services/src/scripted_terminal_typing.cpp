/*
 * Types text into a Terminal or iTerm tab by running a generated AppleScript. The script walks the
 * open windows down to the one whose tty equals the device path, types there and returns "ok";
 * when the loops end without a match it returns "missing". terminalOf picks the app from a
 * process's command, and type builds and runs the script for it.
 */
#include <brindlex/services/scripted_terminal_typing.hpp>

#include <cassert>
#include <vector>

namespace brindlex {

namespace {

// The lines joined by line feeds, with none after the last.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += text.empty() ? line : "\n" + line;
    }
    return text;
}

}  // namespace

std::string appleScriptString(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string typingScript(TerminalApp app, std::string_view devicePath, std::string_view text) {
    // tmux has no script here; with asserts compiled out it would get Terminal's.
    assert(app != TerminalApp::tmux);
    const std::string tty = appleScriptString(devicePath);
    const std::string typed = appleScriptString(text);
    if (app == TerminalApp::iTerm) {
        // iTerm splits a tab into sessions, each with its own tty, hence one loop more than for
        // Terminal.
        return joinedLines({
            R"(tell application "iTerm2")",
            R"(  repeat with w in windows)",
            R"(    repeat with t in tabs of w)",
            R"(      repeat with s in sessions of t)",
            R"(        if tty of s is )" + tty + " then",
            R"(          tell s to write text )" + typed,
            R"(          return "ok")",
            R"(        end if)",
            R"(      end repeat)",
            R"(    end repeat)",
            R"(  end repeat)",
            R"(end tell)",
            R"(return "missing")",
        });
    }
    // Without "in t", do script would open a new window instead of using the tab found.
    return joinedLines({
        R"(tell application "Terminal")",
        R"(  repeat with w in windows)",
        R"(    repeat with t in tabs of w)",
        R"(      if tty of t is )" + tty + " then",
        R"(        do script )" + typed + " in t",
        R"(        return "ok")",
        R"(      end if)",
        R"(    end repeat)",
        R"(  end repeat)",
        R"(end tell)",
        R"(return "missing")",
    });
}

// A case-sensitive search anywhere in the command, so a full path into the app bundle matches, and
// "iTerm" also covers "iTerm2". Without a match, the caller can go on to the next ancestor
// process.
std::optional<TerminalApp> ScriptedTerminalTyping::terminalOf(std::string_view command) {
    if (command.find("Terminal.app") != std::string_view::npos) {
        return TerminalApp::terminal;
    }
    if (command.find("iTerm") != std::string_view::npos) {
        return TerminalApp::iTerm;
    }
    return std::nullopt;
}

ScriptOutcome ScriptedTerminalTyping::type(TerminalApp app, std::string_view devicePath,
                                           std::string_view text) const {
    return scripts_.run(typingScript(app, devicePath, text));
}

}  // namespace brindlex
