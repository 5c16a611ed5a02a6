#include <brindlex/tiles-developer/developer_publisher.hpp>

#include <algorithm>
#include <chrono>
#include <map>

#include <brindlex/services/session_files.hpp>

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
    const auto add = [&](const std::string& folder, const std::string& top) {
        found.emplace(top, lastComponent(top));
        asked.emplace(folder, top);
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
            add(folder, known->second);
            continue;
        }
        if (const auto known = topLevels_.find(folder); known != topLevels_.end()) {
            add(folder, known->second);
            continue;
        }
        if (const auto blocked = blockedUntil_.find(folder);
            blocked != blockedUntil_.end() && !(blocked->second < clock_.now())) {
            continue;
        }
        const auto started = clock_.now();
        if (const auto top = git_.topLevel(folder)) {
            add(folder, *top);
        } else if (clock_.now() - started > slowFailure) {
            blockedUntil_[folder] = clock_.now() + blockTime;
        }
    }
    // The folders of sessions that ended are forgotten with them.
    topLevels_ = std::move(asked);
    std::vector<Repository> repositories;
    for (auto& [path, name] : found) {
        repositories.push_back({std::move(name), path});
    }
    // By code point: UTF-8's bytes sort in the same order.
    std::stable_sort(repositories.begin(), repositories.end(),
                     [](const Repository& a, const Repository& b) { return a.name < b.name; });
    return repositories;
}

void DeveloperPublisher::publishGit() {
    const auto found = repositories();
    std::vector<std::string> paths;
    for (const auto& repository : found) {
        paths.push_back(repository.path);
    }
    const auto statuses = git_.statuses(paths);
    json repos = json::array();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [status, apart] = statuses.at(i);
        if (!status) {
            if (!apart) {
                // Moved or deleted, perhaps: its sessions' folders are asked again.
                std::erase_if(topLevels_,
                              [&](const auto& entry) { return entry.second == found[i].path; });
            }
            continue;
        }
        repos.push_back({{"name", found[i].name},
                         {"branch", status->branch},
                         {"ahead", status->ahead},
                         {"behind", status->behind},
                         {"changed", status->changed},
                         {"upstream", status->upstream}});
    }
    tiles_.publish(tileKey(veskcore::TileKind::git), {{"repos", std::move(repos)}});
}

void DeveloperPublisher::stop() {
    git_.stop();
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
