#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/services/command_runner.hpp>

namespace brindlex {

// What the git, GitHub and CI tiles make of the tools' output.

// Where the app's git reader is: in its bundle's helpers, beside the hook command; "" when the
// app's own path cannot be read (and so the git tile finds no repositories).
std::string gitReaderPath();

// A git repository that a Claude Code session runs in: the top folder of its working tree as git
// prints it, and the last part of that path.
struct Repository {
    std::string name;
    std::string path;

    friend bool operator==(const Repository&, const Repository&) = default;
};

// What the git tile shows of a repository, from the state that the git reader printed: the
// branch as git status names it ("(detached)" while detached), ahead and behind (0 unless the
// upstream exists), and one change for each path git status lists.
struct GitStatus {
    std::string branch;
    std::int64_t ahead = 0;
    std::int64_t behind = 0;
    std::int64_t changed = 0;
    bool upstream = false;

    friend bool operator==(const GitStatus&, const GitStatus&) = default;
};
// None when the output is not the reader's JSON object.
std::optional<GitStatus> gitStatus(std::string_view readerOutput);

// The tile's item of one pull request of gh's search output: {"repo", "number", "title"}, each
// member that gh left out or gave in another type as "", 0 or "".
nlohmann::json pullRequestItem(const nlohmann::json& object);

// Runs gh's search of open pull requests with the filter arguments, and gives at most 5 items in
// gh's order; none when gh failed or printed something other than a JSON array of objects.
std::optional<std::vector<nlohmann::json>> ghSearchPullRequests(
    const CommandRunner& runner, const std::vector<std::string>& filter, const std::string& gh);

// The CI tile's object of a repository's latest workflow run, from the output of gh's run list;
// none when it is not a JSON array of objects or is empty.
std::optional<nlohmann::json> ciRun(std::string_view runList, const std::string& repositoryName);

}  // namespace brindlex
