// What the git, GitHub and CI tiles make of what the app's git reader and gh print.
#include <brindlex/tiles-developer/developer_tiles.hpp>

#include <algorithm>
#include <cstdint>

#include <brindlex/runtime/resources.hpp>

namespace brindlex {

namespace {

using nlohmann::json;

constexpr const char* gitReaderName = "brindlex-git-reader";
constexpr std::size_t pullRequestLimit = 5;

// One of the reader's counts: an integer from 0 up.
std::optional<std::int64_t> countOf(const json& object, const char* name) {
    const auto it = object.find(name);
    // The JSON library keeps signed and unsigned integers apart, so each kind is checked in its
    // own type. Read as signed at once, 9223372036854775808 (INT64_MAX + 1) would no longer be the
    // number printed. A float such as 3.0 is no integer here and gives none.
    if (it == object.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() ? it->get<std::uint64_t>() > INT64_MAX
                                  : it->get<std::int64_t>() < 0)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// The JSON array of objects that a gh run printed; none for anything else.
std::optional<json> arrayOfObjects(std::string_view output) {
    auto parsed = json::parse(output, nullptr, false);
    // With exceptions off, malformed text parses to a discarded value, which is no array and so
    // ends here too. An empty array passes, since `all_of` holds for no elements: "[]" is an
    // answer with nothing in it, not a failure.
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

}  // namespace

std::string gitReaderPath() {
    const auto helpers = helperFolder();
    return helpers ? (*helpers / gitReaderName).string() : std::string();
}

// One missing, mistyped or out-of-range member voids the whole state, so the tile never shows half
// of one. For example, divergence {"ahead": 2, "behind": 1} with changed 3, conflicted 1 and
// untracked 2 gives ahead 2, behind 1 and changed 6.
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
    // Null and missing differ: a null branch means a detached head and a null divergence leaves
    // both counts at 0, but either member left out refuses the output.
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
    // Each count may be as high as INT64_MAX, so a sum can pass it, and signed overflow is
    // undefined in C++. The builtin reports it instead: INT64_MAX changed and 1 conflicted give
    // none.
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
    // A number too large for a signed 64-bit integer stays 0, as a missing one does, and the item
    // is still listed.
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
    // The filter follows the subcommand, so {"--author=@me"} runs `gh search prs --author=@me
    // --state=open --limit 5` and then the JSON fields.
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    arguments.insert(arguments.end(),
                     {"--state=open", "--limit", "5", "--json", "number,title,repository"});
    const auto output = runner.runCommand(gh, arguments);
    // A failed run and unusable output both give none, which the publisher shows as unavailable.
    // An empty array gives an empty list instead, shown as nothing waiting.
    const auto found = output ? arrayOfObjects(*output) : std::nullopt;
    if (!found) {
        return std::nullopt;
    }
    std::vector<json> items;
    for (const json& object : *found) {
        // Holds the tile to its limit even if more items come back than the arguments asked for.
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
    // The first entry is taken as the latest run; the publisher asks gh for one only.
    const json& run = runs->front();
    // Unlike the other members, a conclusion that is absent or not a string becomes null rather
    // than "". A string is passed on as it is, even an empty one.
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

}  // namespace brindlex
