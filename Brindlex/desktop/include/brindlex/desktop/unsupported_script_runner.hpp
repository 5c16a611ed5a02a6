#pragma once

#include <brindlex/desktop/script_runner.hpp>

namespace brindlex {

// Linux has no AppleScript: every source is answered as a script that does not compile, with the
// number of AppleScript's syntax error.
class UnsupportedScriptRunner final : public ScriptRunner {
  public:
    static constexpr long syntaxError = -2740;

    ScriptOutcome run(std::string_view) override { return ScriptOutcome::failed(syntaxError); }
};

}  // namespace brindlex
