// The git, GitHub and CI tiles of MacExtras, on "vesk.extras.slow": what the app's git reader and
// gh say about the repositories that Claude Code sessions run in. The repositories are never read
// with git itself: a repository's configuration can name programs that git runs (a file system
// monitor, filters), and a session may run in any repository, cloned from anywhere.

#include <brindlex/services/developer_tiles.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include <brindlex/platform/resources.hpp>
#include <brindlex/platform/text.hpp>
#include <brindlex/services/mac_extras.hpp>

#include "session_files.hpp"

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* gitReaderName = "brindlex-git-reader";
// A folder whose repository took longer than this to fail is left alone for a while: it is most
// likely on a disk or a network share that hangs, and every tick would wait for it again.
constexpr auto slowFailure = 15s;
constexpr auto blockTime = 600s;
constexpr std::size_t pullRequestLimit = 5;

constexpr const char* ghMissing = "GitHub CLI (gh) isn't installed on the Mac.";
constexpr const char* ghFailed =
    "gh ran but returned no results. You may need to run `gh auth login`.";

// One of the reader's counts: an integer from 0 up.
std::optional<std::int64_t> countOf(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() ? it->get<std::uint64_t>() > INT64_MAX
                                  : it->get<std::int64_t>() < 0)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// The last part of the path, as a file URL names it: "/" for the root.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return std::string(
        slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// The JSON array of objects that a gh run printed; none for anything else.
std::optional<json> arrayOfObjects(std::string_view output) {
    auto parsed = json::parse(output, nullptr, false);
    if (!parsed.is_array() ||
        !std::all_of(parsed.begin(), parsed.end(), [](const json& e) { return e.is_object(); })) {
        return std::nullopt;
    }
    return parsed;
}

json stringMember(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? *it : json("");
}

// A folder as Claude Code writes it: a whole path. A relative one would be taken from the app's
// own working folder, and a NUL would end the path early on its way to git.
bool usableFolder(const std::string& cwd) {
    return cwd.starts_with('/') && cwd.find('\0') == std::string::npos;
}

}  // namespace

std::string gitReaderPath() {
    const auto helpers = helperFolder();
    return helpers ? (*helpers / gitReaderName).string() : std::string();
}

std::optional<GitStatus> gitStatus(std::string_view readerOutput) {
    const auto state = json::parse(readerOutput, nullptr, false);
    if (!state.is_object()) {
        return std::nullopt;
    }
    const auto branch = state.find("branch");
    const auto upstream = state.find("upstream");
    const auto divergence = state.find("divergence");
    const auto changed = countOf(state, "changed");
    const auto conflicted = countOf(state, "conflicted");
    const auto untracked = countOf(state, "untracked");
    if (branch == state.end() || !(branch->is_string() || branch->is_null()) ||
        upstream == state.end() || !upstream->is_boolean() || divergence == state.end() ||
        !(divergence->is_object() || divergence->is_null()) || !changed || !conflicted ||
        !untracked) {
        return std::nullopt;
    }
    GitStatus status;
    status.branch = branch->is_string() ? branch->get<std::string>() : "(detached)";
    status.upstream = upstream->get<bool>();
    if (divergence->is_object()) {
        const auto ahead = countOf(*divergence, "ahead");
        const auto behind = countOf(*divergence, "behind");
        if (!ahead || !behind) {
            return std::nullopt;
        }
        status.ahead = *ahead;
        status.behind = *behind;
    }
    if (__builtin_add_overflow(*changed, *conflicted, &status.changed) ||
        __builtin_add_overflow(status.changed, *untracked, &status.changed)) {
        return std::nullopt;
    }
    return status;
}

json pullRequestItem(const json& object) {
    const auto repository = object.find("repository");
    const auto number = object.find("number");
    std::int64_t value = 0;
    if (number != object.end() && number->is_number_integer() &&
        !(number->is_number_unsigned() && number->get<std::uint64_t>() > INT64_MAX)) {
        value = number->get<std::int64_t>();
    }
    return {{"repo", repository != object.end() && repository->is_object()
                         ? stringMember(*repository, "nameWithOwner")
                         : json("")},
            {"number", value},
            {"title", stringMember(object, "title")}};
}

std::optional<std::vector<json>> ghSearchPullRequests(const CommandRunner& runner,
                                                      const std::vector<std::string>& filter,
                                                      const std::string& gh) {
    std::vector<std::string> arguments{"search", "prs"};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    arguments.insert(arguments.end(),
                     {"--state=open", "--limit", "5", "--json", "number,title,repository"});
    const auto output = runner.runCommand(gh, arguments);
    const auto found = output ? arrayOfObjects(*output) : std::nullopt;
    if (!found) {
        return std::nullopt;
    }
    std::vector<json> items;
    for (const json& object : *found) {
        if (items.size() == pullRequestLimit) {
            break;
        }
        items.push_back(pullRequestItem(object));
    }
    return items;
}

std::optional<json> ciRun(std::string_view runList, const std::string& repositoryName) {
    const auto runs = arrayOfObjects(runList);
    if (!runs || runs->empty()) {
        return std::nullopt;
    }
    const json& run = runs->front();
    const auto conclusion = run.find("conclusion");
    return json{{"repo", repositoryName},
                {"workflow", stringMember(run, "workflowName")},
                {"branch", stringMember(run, "headBranch")},
                {"status", stringMember(run, "status")},
                {"conclusion",
                 conclusion != run.end() && conclusion->is_string() ? *conclusion : json(nullptr)},
                {"created_at", stringMember(run, "createdAt")},
                {"title", stringMember(run, "displayTitle")}};
}

std::vector<Repository> MacExtras::repositories() {
    std::map<std::string, std::string> found;  // path to name
    for (const SessionFile& file : sessionFiles()) {
        const json& session = file.content;
        const auto cwd = session.find("cwd");
        if (cwd == session.end() || !cwd->is_string() ||
            !usableFolder(cwd->get_ref<const std::string&>())) {
            continue;
        }
        const std::string& folder = cwd->get_ref<const std::string&>();
        if (const auto blocked = blockedUntil_.find(folder);
            blocked != blockedUntil_.end() && !(blocked->second < clock_.now())) {
            continue;
        }
        const auto started = clock_.now();
        const auto output = commands_.runCommand(gitReader_, {"top-level", folder});
        if (const auto top = output ? trimmed(*output) : std::string_view(); !top.empty()) {
            found.emplace(top, lastComponent(top));
        } else if (clock_.now() - started > slowFailure) {
            blockedUntil_[folder] = clock_.now() + blockTime;
        }
    }
    std::vector<Repository> repositories;
    for (auto& [path, name] : found) {
        repositories.push_back({std::move(name), path});
    }
    // By code point: UTF-8's bytes sort in the same order.
    std::stable_sort(repositories.begin(), repositories.end(),
                     [](const Repository& a, const Repository& b) { return a.name < b.name; });
    return repositories;
}

void MacExtras::publishGit() {
    json repos = json::array();
    for (const auto& repository : repositories()) {
        const auto output = commands_.runCommand(gitReader_, {"status", repository.path});
        const auto found = output ? gitStatus(*output) : std::nullopt;
        if (!found) {
            continue;
        }
        const GitStatus& status = *found;
        repos.push_back({{"name", repository.name},
                         {"branch", status.branch},
                         {"ahead", status.ahead},
                         {"behind", status.behind},
                         {"changed", status.changed},
                         {"upstream", status.upstream}});
    }
    publishTile("git", {{"repos", std::move(repos)}});
}

void MacExtras::publishGitHub() {
    const auto unavailable = [this](const char* reason) {
        publishTile("github", {{"status", "unavailable"}, {"reason", reason}});
    };
    const auto gh = ghPath(ghLocations_);
    if (!gh) {
        unavailable(ghMissing);
        return;
    }
    // Both lists or neither: half of them would read as nothing waiting.
    const auto review = ghSearchPullRequests(commands_, {"--review-requested=@me"}, *gh);
    if (!review) {
        unavailable(ghFailed);
        return;
    }
    const auto mine = ghSearchPullRequests(commands_, {"--author=@me"}, *gh);
    if (!mine) {
        unavailable(ghFailed);
        return;
    }
    publishTile("github", {{"status", "ok"}, {"review", *review}, {"mine", *mine}});
}

void MacExtras::publishCI() {
    const auto gh = ghPath(ghLocations_);
    if (!gh) {
        return;
    }
    json runs = json::array();
    for (const auto& repository : repositories()) {
        const auto output = commands_.runCommand(
            *gh,
            {"run", "list", "--limit", "1", "--json",
             "status,conclusion,workflowName,headBranch,createdAt,displayTitle"},
            repository.path);
        if (auto run = output ? ciRun(*output, repository.name) : std::nullopt) {
            runs.push_back(std::move(*run));
        }
    }
    publishTile("ci", {{"runs", std::move(runs)}});
}

}  // namespace brindlex
