/*
 * Runs a command-line tool and hands back its output as text, or none for any kind of failure, and
 * finds the gh executable among candidate paths.
 */
#include <brindlex/services/command_runner.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <brindlex/runtime/log.hpp>
#include <brindlex/runtime/text.hpp>

namespace brindlex {

std::optional<std::string> CommandRunner::runCommand(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::optional<std::string>& workingFolder) const {
    // With GH_PROMPT_DISABLED set, gh does not stop to ask a question that nobody would answer.
    const Command command{
        path, arguments,
        environmentWith({{"PATH", std::string(toolSearchPath)}, {"GH_PROMPT_DISABLED", "1"}}),
        workingFolder};
    RunResult result = processes_.run(command, limits_);
    if (result.end == RunResult::End::timedOut) {
        // "timed out: %{public}s %{public}s"
        Log::extras.error("timed out: " + path + " " +
                          (arguments.empty() ? std::string() : arguments.front()));
    }
    // A successful run that printed nothing passes and gives an empty string, not none.
    if (!result.finished() || !result.status.success() || !isValidUtf8(result.output)) {
        return std::nullopt;
    }
    return std::move(result.output);
}

std::optional<std::string> ghPath(std::span<const std::string_view> locations) {
    for (const auto location : locations) {
        const std::string path(location);
        struct stat info {};
        // stat follows symbolic links, so a link to a program counts; the regular-file test keeps
        // out folders, which can pass X_OK too.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace brindlex
