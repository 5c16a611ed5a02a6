#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/runtime/process_runner.hpp>

namespace brindlex {

// How long the tools the services run may take: 20 s to end, then 2 s for their output to close.
inline constexpr RunLimits toolLimits{std::chrono::seconds(20), std::chrono::seconds(2)};

// The search path every tool gets, in place of the app's own.
inline constexpr std::string_view toolSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// Where gh is looked for, in order: Debian's package, then an install by hand.
inline constexpr std::array<std::string_view, 2> ghLocations{"/usr/bin/gh", "/usr/local/bin/gh"};

// Runs the command-line tools of the tiles and actions (git, gh, ...) and gives what they print.
// Keeps no state: calls share nothing and may run at the same time.
class CommandRunner {
  public:
    // `processes` outlives this.
    CommandRunner(std::chrono::milliseconds exitLimit, std::chrono::milliseconds readLimit,
                  ProcessRunner& processes)
        : limits_{exitLimit, readLimit}, processes_(processes) {}

    // The tool's whole output, when it ended with status 0 within the limits and printed valid
    // UTF-8 (nothing printed gives ""); else none. The tool gets the app's environment with PATH
    // set to toolSearchPath and GH_PROMPT_DISABLED to 1, so that gh never waits for an answer.
    // A tool still running at the exit limit is killed, and that is logged.
    std::optional<std::string> runCommand(
        const std::string& path, const std::vector<std::string>& arguments,
        const std::optional<std::string>& workingFolder = std::nullopt) const;

  private:
    RunLimits limits_;
    ProcessRunner& processes_;
};

// The first of the locations that is an executable file; looked up anew on every call.
std::optional<std::string> ghPath(std::span<const std::string_view> locations = ghLocations);

}  // namespace brindlex
