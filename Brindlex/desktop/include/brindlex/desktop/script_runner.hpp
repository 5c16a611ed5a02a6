#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// What running a script gave: an error number, or else its result as text when it had one.
struct ScriptOutcome {
    std::optional<long> error;        // 0 when the error carried no number
    std::optional<std::string> text;  // only without an error

    static ScriptOutcome failed(long number) { return {number, std::nullopt}; }
    static ScriptOutcome result(std::string text) { return {std::nullopt, std::move(text)}; }

    friend bool operator==(const ScriptOutcome&, const ScriptOutcome&) = default;
};

// Runs scripts that drive other applications (AppleScript where the system has it). Compiles and
// runs the source anew on every call, on the calling thread.
class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;

    virtual ScriptOutcome run(std::string_view source) = 0;
};

// The script runner the app uses: Linux has no AppleScript, so the UnsupportedScriptRunner.
ScriptRunner& systemScriptRunner();

}  // namespace brindlex
