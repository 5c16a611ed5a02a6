#include <brindlex/services/developer_publisher.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <brindlex/runtime/text.hpp>

#include "session_files.hpp"

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A folder whose repository took longer than this to fail is left alone for a while: it is most
// likely on a disk or a network share that hangs, and every tick would wait for it again.
constexpr auto slowFailure = 15s;
constexpr auto blockTime = 600s;

constexpr const char* ghMissing = "GitHub CLI (gh) isn't installed on this computer.";
constexpr const char* ghFailed =
    "gh ran but returned no results. You may need to run `gh auth login`.";

// The last part of the path, as a file URL names it: "/" for the root.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return std::string(
        slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// A folder as Claude Code writes it: a whole path. A relative one would be taken from the app's
// own working folder, and a NUL would end the path early on its way to git.
bool usableFolder(const std::string& cwd) {
    return cwd.starts_with('/') && cwd.find('\0') == std::string::npos;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Where in the interval a repository's full reads fall: the same for it each time, and spread over
// the interval for many.
Clock::Duration phase(const std::string& repository) {
    const auto interval = Clock::Duration(DeveloperPublisher::fullReadInterval).count();
    return Clock::Duration(static_cast<Clock::Duration::rep>(std::hash<std::string>{}(repository) %
                                                             static_cast<std::size_t>(interval)));
}

}  // namespace

std::vector<TilePublisher::Tick> DeveloperPublisher::ticks() {
    return {{&queue_, 10s, [this] { publishGit(); }}, {&queue_, 120s, [this] {
                                                           publishGitHub();
                                                           publishCI();
                                                       }}};
}

std::vector<Repository> DeveloperPublisher::repositories() {
    std::map<std::string, std::string> found;               // path to name
    std::map<std::string, std::string, std::less<>> asked;  // folder to path, of this call
    std::map<std::string, std::int64_t, std::less<>> written;
    const auto add = [&](const std::string& folder, const std::string& top, const timespec& when) {
        found.emplace(top, lastComponent(top));
        asked.emplace(folder, top);
        auto& newest = written[top];
        newest = std::max(newest, nanoseconds(when));
    };
    for (const SessionFile& file : sessionFiles()) {
        const json& session = file.content;
        const auto cwd = session.find("cwd");
        if (cwd == session.end() || !cwd->is_string() ||
            !usableFolder(cwd->get_ref<const std::string&>()) || !sessionMayRun(session)) {
            continue;
        }
        const std::string& folder = cwd->get_ref<const std::string&>();
        if (const auto known = asked.find(folder); known != asked.end()) {
            add(folder, known->second, file.written);
            continue;
        }
        if (const auto known = topLevels_.find(folder); known != topLevels_.end()) {
            add(folder, known->second, file.written);
            continue;
        }
        if (const auto blocked = blockedUntil_.find(folder);
            blocked != blockedUntil_.end() && !(blocked->second < clock_.now())) {
            continue;
        }
        const auto started = clock_.now();
        const auto output = commands_.runCommand(gitReader_, {"top-level", folder});
        if (const auto top = output ? trimmed(*output) : std::string_view(); !top.empty()) {
            add(folder, std::string(top), file.written);
        } else if (clock_.now() - started > slowFailure) {
            blockedUntil_[folder] = clock_.now() + blockTime;
        }
    }
    // The folders of sessions that ended are forgotten with them.
    topLevels_ = std::move(asked);
    sessionWritten_ = std::move(written);
    std::vector<Repository> repositories;
    for (auto& [path, name] : found) {
        repositories.push_back({std::move(name), path});
    }
    // By code point: UTF-8's bytes sort in the same order.
    std::stable_sort(repositories.begin(), repositories.end(),
                     [](const Repository& a, const Repository& b) { return a.name < b.name; });
    return repositories;
}

std::optional<GitStatus> DeveloperPublisher::status(const std::string& repository) {
    // Taken before the reader runs: a change while it reads shows at the next tick.
    auto stamp = repositoryStamp(repository);
    const auto sessions = sessionWritten_.find(repository);
    const std::int64_t written = sessions == sessionWritten_.end() ? 0 : sessions->second;
    const auto now = clock_.now();
    const auto known = statuses_.find(repository);
    if (stamp && known != statuses_.end() && known->second.stamp == *stamp &&
        known->second.sessionWritten >= written && now < known->second.fullReadDue) {
        return known->second.status;
    }
    const auto output = commands_.runCommand(gitReader_, {"status", repository});
    auto found = output ? gitStatus(*output) : std::nullopt;
    if (found && stamp) {
        // A repository read for the first time takes its phase; reads after keep it.
        const auto due = now + fullReadInterval -
                         (known == statuses_.end() ? phase(repository) : Clock::Duration());
        statuses_.insert_or_assign(repository,
                                   KnownStatus{std::move(*stamp), written, due, *found});
    } else {
        statuses_.erase(repository);
    }
    if (!found) {
        // Moved or deleted, perhaps: its sessions' folders are asked again.
        std::erase_if(topLevels_, [&](const auto& entry) { return entry.second == repository; });
    }
    return found;
}

void DeveloperPublisher::publishGit() {
    json repos = json::array();
    std::set<std::string, std::less<>> current;
    for (const auto& repository : repositories()) {
        current.insert(repository.path);
        const auto found = status(repository.path);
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
    std::erase_if(statuses_, [&](const auto& entry) { return !current.contains(entry.first); });
    tiles_.publish(tileKey(veskcore::TileKind::git), {{"repos", std::move(repos)}});
}

void DeveloperPublisher::publishGitHub() {
    const auto unavailable = [this](const char* reason) {
        tiles_.publish(tileKey(veskcore::TileKind::github),
                       {{"status", "unavailable"}, {"reason", reason}});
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
    tiles_.publish(tileKey(veskcore::TileKind::github),
                   {{"status", "ok"}, {"review", *review}, {"mine", *mine}});
}

void DeveloperPublisher::publishCI() {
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
    tiles_.publish(tileKey(veskcore::TileKind::ci), {{"runs", std::move(runs)}});
}

}  // namespace brindlex
