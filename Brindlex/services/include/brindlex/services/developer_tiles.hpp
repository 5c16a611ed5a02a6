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

// A git repository that a Claude Code session runs in: the top folder of its working tree as git
// prints it, and the last part of that path.
struct Repository {
    std::string name;
    std::string path;

    friend bool operator==(const Repository&, const Repository&) = default;
};

// What the git tile shows of a repository, from the headers and lines of
// `git status --porcelain=v2 --branch`.
struct GitStatus {
    std::string branch = "?";
    std::int64_t ahead = 0;
    std::int64_t behind = 0;
    std::int64_t changed = 0;  // every line that is no header
    bool upstream = false;

    friend bool operator==(const GitStatus&, const GitStatus&) = default;
};
GitStatus gitStatus(std::string_view porcelain);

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
