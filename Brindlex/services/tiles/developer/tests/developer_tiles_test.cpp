// The git, GitHub and CI tiles on tools that answer what a test says, on a moved clock.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime/subprocess.hpp>
#include <brindlex/tiles-developer/developer_tiles.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Claude Code's session file `name` in the fixture's home folder.
void writeSession(testing::Extras& x, const std::string& name, const std::string& content) {
    // Writing under a name used before replaces that file, which is how tests let a session end or
    // start again.
    const auto folder = x.folder.path() / "home" / ".claude" / "sessions";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << content;
}

// A session file of a process that runs unless another is given.
std::string session(const json& cwd, pid_t pid = ::getpid()) {
    // The folder is taken as JSON, not as text, so that a test can give a number in its place.
    return json{{"pid", pid}, {"sessionId", "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11"}, {"cwd", cwd}}
        .dump();
}

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
    // Gives tests a pid that belongs to no running process.
    auto child = Subprocess::spawn(Command{"/bin/true", {}, std::nullopt, std::nullopt},
                                   Subprocess::Output::null);
    // A pidfd becomes readable when its process ends, so the poll waits for that without a time
    // limit. It doesn't reap the process: tryWait() below does, and until then the pid would still
    // be taken.
    pollfd ended{child->pidfd(), POLLIN, 0};
    ::poll(&ended, 1, -1);
    EXPECT_TRUE(child->tryWait());
    return child->pid();
}

// The folders that the git reader was asked the top folder of, in order.
std::vector<std::string> topLevelsAsked(const testing::Extras& x) {
    std::vector<std::string> folders;
    for (const auto& question : x.git.asked()) {
        if (question.starts_with("top-level ")) {
            // Cuts off "top-level " with its blank, 10 characters, and leaves the folder.
            folders.push_back(question.substr(10));
        }
    }
    return folders;
}

TEST(GitStatus, TakesTheReadersStateOrNothing) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<GitStatus> status;
    };
    // The first case adds up its paths: 4 changed, 1 conflicted and 2 untracked make 7. Without a
    // divergence both distances are 0, but the upstream flag is kept as given, so a lost upstream
    // still reads true. A null branch becomes "(detached)", while one of another type spoils the
    // answer.
    const Case cases[] = {
        {"ahead and behind its upstream, every kind of path counted",
         R"({"branch":"main","upstream":true,"divergence":{"ahead":3,"behind":2},)"
         R"("changed":4,"conflicted":1,"untracked":2})",
         GitStatus{"main", 3, 2, 7, true}},
        {"a detached head",
         R"({"branch":null,"upstream":false,"divergence":null,"changed":0,"conflicted":0,)"
         R"("untracked":1})",
         GitStatus{"(detached)", 0, 0, 1, false}},
        {"an upstream that is gone",
         R"({"branch":"topic","upstream":true,"divergence":null,"changed":0,"conflicted":0,)"
         R"("untracked":0})",
         GitStatus{"topic", 0, 0, 0, true}},
        {"an odd branch name, kept whole",
         R"({"branch":"feature/ünï code#1","upstream":false,"divergence":null,"changed":0,)"
         R"("conflicted":0,"untracked":0})",
         GitStatus{"feature/ünï code#1", 0, 0, 0, false}},
        {"not JSON", "fatal: not a git repository", std::nullopt},
        {"nothing", "", std::nullopt},
        {"a member missing",
         R"({"branch":"main","upstream":false,"divergence":null,"changed":0,"conflicted":0})",
         std::nullopt},
        {"a negative count",
         R"({"branch":"main","upstream":false,"divergence":null,"changed":-1,"conflicted":0,)"
         R"("untracked":0})",
         std::nullopt},
        {"a count that is no integer",
         R"({"branch":"main","upstream":false,"divergence":{"ahead":"3","behind":2},)"
         R"("changed":0,"conflicted":0,"untracked":0})",
         std::nullopt},
        {"counts whose sum is too large for 64 bits",
         R"({"branch":"main","upstream":false,"divergence":null,)"
         R"("changed":9223372036854775807,"conflicted":1,"untracked":0})",
         std::nullopt},
        {"a branch of another type",
         R"({"branch":7,"upstream":false,"divergence":null,"changed":0,"conflicted":0,)"
         R"("untracked":0})",
         std::nullopt},
    };
    // One bad member is enough to lose the whole state; no case falls back to a partly filled one.
    // The large sum is 9223372036854775807 + 1, one more than a signed 64-bit number holds.
    for (const auto& c : cases) {
        EXPECT_EQ(gitStatus(c.output), c.status) << c.name;
    }
}

TEST(GhSearchPullRequests, GivesBothListsOrNone) {
    const json item = {{"number", 42},
                       {"title", "Cart discounts"},
                       {"repository", {{"nameWithOwner", "dev/shop"}}}};
    // What the item above becomes in the tile: nameWithOwner moves up out of its object and is
    // called repo.
    const json shop = {{"repo", "dev/shop"}, {"number", 42}, {"title", "Cart discounts"}};
    struct Case {
        const char* name;
        RunResult run;
        // An empty list means that gh found nothing; no list means that its answer can't be used.
        std::optional<std::vector<json>> items;
    };
    // Members that are missing or of the wrong type become "" or 0 and the item stays: "42" is
    // text, 4.5 is no integer and 18446744073709551615 doesn't fit a signed 64-bit number. An
    // element that is no object rejects the whole list instead, and so does a failed run, even
    // with good output. Of 7 items 5 are kept, whatever the limit in the command made gh do.
    const Case cases[] = {
        {"items in gh's order", FakeProcessRunner::finished(json{item, {{"number", 7}}}.dump()),
         std::vector<json>{shop, {{"repo", ""}, {"number", 7}, {"title", ""}}}},
        {"members of the wrong type",
         FakeProcessRunner::finished(json{
             {{"number", "42"}, {"title", 3}, {"repository", "dev/shop"}},
             {{"number", 4.5}, {"repository", {{"nameWithOwner", 9}}}},
             {{"number",
               18446744073709551615u}}}.dump()),
         std::vector<json>(3, {{"repo", ""}, {"number", 0}, {"title", ""}})},
        {"more than 5", FakeProcessRunner::finished(json(std::vector<json>(7, item)).dump()),
         std::vector<json>(5, shop)},
        {"none", FakeProcessRunner::finished("[]"), std::vector<json>{}},
        {"not JSON", FakeProcessRunner::finished("To get started with GitHub CLI, please run"),
         std::nullopt},
        {"an object", FakeProcessRunner::finished(R"({"items":[]})"), std::nullopt},
        {"an array holding a non-object", FakeProcessRunner::finished(json{item, 3}.dump()),
         std::nullopt},
        {"a failed run", FakeProcessRunner::finished(json{item}.dump(), 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the case's result to any command, so the command itself is checked afterwards.
        FakeProcessRunner processes([&](const Command&) { return c.run; });
        const CommandRunner runner(toolLimits.exit, toolLimits.read, processes);
        EXPECT_EQ(ghSearchPullRequests(runner, {"--author=@me"}, "/usr/bin/gh"), c.items);
        // Stops the case here if nothing ran, as the lines below read the first command.
        ASSERT_EQ(processes.commands().size(), 1u);
        EXPECT_EQ(processes.commands()[0].path, "/usr/bin/gh");
        // The caller's own argument stands between the subcommand and the fixed ones.
        EXPECT_THAT(processes.commands()[0].arguments,
                    ElementsAre("search", "prs", "--author=@me", "--state=open", "--limit", "5",
                                "--json", "number,title,repository"));
    }
}

TEST(CiRun, TakesTheFirstRunWithAConclusionOnlyWhenItIsText) {
    const json run = {{"status", "completed"},
                      {"conclusion", "success"},
                      {"workflowName", "CI"},
                      {"headBranch", "main"},
                      {"createdAt", "2026-01-05T09:12:44Z"},
                      {"displayTitle", "Cart discounts"}};
    struct Case {
        const char* name;
        std::string output;
        // No value where the repository gets no entry in the tile.
        std::optional<json> tile;
    };
    // A conclusion given as text is kept, even when empty, and null stays null, so a run without a
    // result can be told from one with an odd one. Other members of the wrong type, such as the
    // branch 7, become "". Only the first run is shown, but the whole array has to hold objects:
    // the "x" after a good run in the last case rejects it.
    const Case cases[] = {
        {"the first of two", json{run, {{"status", "queued"}}}.dump(),
         json{{"repo", "webshop"},
              {"workflow", "CI"},
              {"branch", "main"},
              {"status", "completed"},
              {"conclusion", "success"},
              {"created_at", "2026-01-05T09:12:44Z"},
              {"title", "Cart discounts"}}},
        {"a run in progress, and odd members", R"([{"status":"in_progress","conclusion":""}])",
         json{{"repo", "webshop"},
              {"workflow", ""},
              {"branch", ""},
              {"status", "in_progress"},
              {"conclusion", ""},
              {"created_at", ""},
              {"title", ""}}},
        {"no conclusion yet", R"([{"conclusion":null,"headBranch":7}])",
         json{{"repo", "webshop"},
              {"workflow", ""},
              {"branch", ""},
              {"status", ""},
              {"conclusion", nullptr},
              {"created_at", ""},
              {"title", ""}}},
        {"no run", "[]", std::nullopt},
        {"not JSON", "no runs found", std::nullopt},
        {"an array holding a non-object", R"([{"status":"queued"},"x"])", std::nullopt},
    };
    // The repository's name comes from the caller, as none of these outputs holds it.
    for (const auto& c : cases) {
        EXPECT_EQ(ciRun(c.output, "webshop"), c.tile) << c.name;
    }
}

TEST(Repositories, ComeFromEveryUsableSessionFileSortedByName) {
    testing::Extras x;
    // For "/home/webshop/src" the second slash is at 5 and the third at 13, so the first 13
    // characters, "/home/webshop", are the top. For "/work/webshop" no third slash is found, and
    // substr() then gives the whole path. The second function, for the states of trees, is left
    // out, as this test asks for none.
    x.git.answer(
        [](const std::string& cwd) -> std::optional<std::string> {
            if (cwd.starts_with("/srv/")) {
                return std::nullopt;  // not in a repository
            }
            // The top of each folder's repository: its first two levels.
            return cwd.substr(0, cwd.find('/', cwd.find('/', 1) + 1));
        },
        {});
    writeSession(x, "1.json", session("/home/webshop/src"));
    writeSession(x, "2.json", session("/home/webshop/tests"));  // the same repository
    writeSession(x, "3.json", session("/work/webshop"));        // another, of the same name
    writeSession(x, "4.json", session("/home/Zebra"));
    writeSession(x, "5.json", session("/home/my project"));
    writeSession(x, "6.json", session("/home/-dash"));
    writeSession(x, "7.json", session("/srv/not-a-repository"));
    // Passed over before git runs:
    writeSession(x, "big.json", session("/home/big") + std::string(65536, ' '));
    writeSession(x, "number.json", session(7));
    writeSession(x, "relative.json", session("relative/folder"));
    // The length is given because a string made from the literal alone would end at the NUL, after
    // "/home/a", and be a usable folder.
    writeSession(x, "nul.json", session(std::string("/home/a\0b", 9)));
    writeSession(x, "none.json", R"({"pid":1,"sessionId":"x"})");
    writeSession(x, "array.json", R"(["/home/array"])");
    // The closing brace is missing, so this doesn't parse although its folder looks right.
    writeSession(x, "garbled.json", R"({"cwd":"/home/garbled")");
    // A good session under a name that doesn't end in .json.
    writeSession(x, "other.txt", session("/home/other"));
    // The name is right, but it is a folder, not a file.
    std::filesystem::create_directory(x.folder.path() / "home/.claude/sessions/folder.json");

    const auto repositories = x.developer().repositories();
    // In any order, because a folder's entries come in no set order. The folder under /srv was
    // asked about too, and is missing from the result below because the answer was none.
    EXPECT_THAT(topLevelsAsked(x),
                ::testing::UnorderedElementsAre("/home/webshop/src", "/home/webshop/tests",
                                                "/work/webshop", "/home/Zebra", "/home/my project",
                                                "/home/-dash", "/srv/not-a-repository"));
    // By code point: "-" before upper case before lower case; equal names by path.
    EXPECT_THAT(repositories,
                ElementsAre(Repository{"-dash", "/home/-dash"}, Repository{"Zebra", "/home/Zebra"},
                            Repository{"my project", "/home/my project"},
                            Repository{"webshop", "/home/webshop"},
                            Repository{"webshop", "/work/webshop"}));
}

TEST(Repositories, LeaveAFolderAloneFor600SecondsAfterAFailureOfMoreThan15) {
    struct Case {
        const char* name;
        // How long the question takes by the test's clock.
        std::chrono::seconds took;
        bool succeeds;
        // Whether the folder is left alone afterwards. It tells the first case from the last,
        // which both ask once: one because of the failure, the other because the answer is kept.
        bool blocked;
        std::size_t asked;  // of two calls
    };
    // The bound is strict: a failure after exactly 15 seconds is asked again at the next call,
    // like the one after 10.
    const Case cases[] = {
        {"a failure after 16 s", 16s, false, true, 1},
        {"a failure after 10 s", 10s, false, false, 2},
        {"a failure after exactly 15 s", 15s, false, false, 2},
        {"a success after 16 s: kept", 16s, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Extras x;
        x.git.answer(
            [&](const std::string& folder) -> std::optional<std::string> {
                // Moving the clock within the answer makes the question itself seem to take that
                // long.
                x.clock.advance(c.took);
                return c.succeeds ? std::optional(folder) : std::nullopt;
            },
            {});
        writeSession(x, "1.json", session("/mnt/share/repo"));
        // Two calls one after the other with no time between them, other than what a question
        // takes.
        x.developer().repositories();
        x.developer().repositories();
        EXPECT_EQ(topLevelsAsked(x).size(), c.asked);
        if (c.blocked) {
            // The failure came at 16 seconds, so the folder is still left alone at 616 and asked
            // about again at 617.
            x.clock.advance(600s);  // to the very end of the 600 s after the failure
            x.developer().repositories();
            EXPECT_EQ(topLevelsAsked(x).size(), 1u);
            x.clock.advance(1s);
            x.developer().repositories();
            EXPECT_EQ(topLevelsAsked(x).size(), 2u);
        }
    }
}

TEST(Repositories, AskEachFolderOnceWhileASessionRunsThereAndLeaveEndedOnes) {
    testing::Extras x;
    // Each folder is the top of its own repository, so the names shown are the folders' last
    // parts.
    x.git.answer([](const std::string& folder) { return folder; }, {});
    const pid_t ended = endedProcess();
    const auto tile = [&] {
        std::vector<std::string> names;
        for (const auto& repository : x.developer().repositories()) {
            names.push_back(repository.name);
        }
        return names;
    };
    writeSession(x, "1.json", session("/home/shop"));
    writeSession(x, "2.json", session("/home/shop"));
    // Of these files, the one whose process has ended must not show. The one without a pid counts
    // as running, so "nopid" is shown. Pid 0 names no single process (to kill() it means the
    // caller's whole group), and its folder must stay out.
    writeSession(x, "3.json", session("/home/old", ended));
    writeSession(x, "4.json", json{{"sessionId", "s4"}, {"cwd", "/home/nopid"}}.dump());
    writeSession(x, "5.json", session("/home/group", 0));
    EXPECT_THAT(tile(), ElementsAre("nopid", "shop"));
    EXPECT_THAT(tile(), ElementsAre("nopid", "shop"));
    // Two rounds and two files for the shop, yet one question for each folder; the folders without
    // a running session weren't asked about at all.
    EXPECT_THAT(topLevelsAsked(x), ::testing::UnorderedElementsAre("/home/shop", "/home/nopid"));

    // The shop's sessions end; one starts there again later.
    writeSession(x, "1.json", session("/home/shop", ended));
    writeSession(x, "2.json", session("/home/shop", ended));
    // With both sessions ended the shop goes, and the answer kept for it goes too, as the count at
    // the end shows.
    EXPECT_THAT(tile(), ElementsAre("nopid"));
    writeSession(x, "2.json", session("/home/shop"));
    EXPECT_THAT(tile(), ElementsAre("nopid", "shop"));
    // The two questions from before and one more for the shop after its return. Had its answer
    // been kept, there would still be 2.
    EXPECT_EQ(topLevelsAsked(x).size(), 3u);
}

// A tree that could not be read may have moved: its sessions' folders are asked again. One set
// apart after a hang is read by itself meanwhile: its folders are not.
TEST(DeveloperTiles, TheGitTileShowsWhatTheReaderReadAndAsksAgainOnlyForTreesItCouldNot) {
    testing::Extras x;
    // Three kinds of tree: the shop is read, /home/hung has no state but is marked as set apart,
    // and /home/gone has no state and no mark.
    x.git.answer([](const std::string& folder) { return folder; },
                 [](const std::string& top) -> GitReader::TreeStatus {
                     if (top == "/home/shop") {
                         return {GitStatus{"main", 3, 2, 2, true}};
                     }
                     return {std::nullopt, top == "/home/hung"};
                 });
    writeSession(x, "1.json", session("/home/shop"));
    writeSession(x, "2.json", session("/home/gone"));
    writeSession(x, "3.json", session("/home/hung"));
    const testing::Published shop{"git",
                                  {{"repos",
                                    {{{"name", "shop"},
                                      {"branch", "main"},
                                      {"ahead", 3},
                                      {"behind", 2},
                                      {"changed", 2},
                                      {"upstream", true}}}}}};
    x.developer().publishGit();
    // The trees without a state are left out of the tile, and the one that was read is shown all
    // the same.
    EXPECT_THAT(x.publications(), ElementsAre(shop));
    x.developer().publishGit();
    EXPECT_THAT(x.publications(), ElementsAre(shop));
    const auto asked = x.git.asked();
    // The first tick asks for 3 top folders and 3 states. The second asks again for the top of
    // /home/gone alone, then for 3 states: 10 in all. The check stops the test here if there are
    // fewer, as the lines below split the list after the third.
    ASSERT_EQ(asked.size(), 10u);
    // The session files in the folder's order, the trees in their names'.
    EXPECT_THAT(std::vector(asked.begin(), asked.begin() + 3),
                ::testing::UnorderedElementsAre("top-level /home/shop", "top-level /home/gone",
                                                "top-level /home/hung"));
    // States are asked for in the order of the names: gone, hung, shop. /home/hung is in the
    // second round too, since the reader itself decides when to try a tree it set apart.
    EXPECT_THAT(std::vector(asked.begin() + 3, asked.end()),
                ElementsAre("status /home/gone", "status /home/hung", "status /home/shop",
                            "top-level /home/gone", "status /home/gone", "status /home/hung",
                            "status /home/shop"));
}

// Without repositories the tile is still published, with an empty list.
TEST(DeveloperTiles, PublishEmptyTilesWithoutSessions) {
    testing::Extras x;
    x.developer().publishGit();
    EXPECT_THAT(x.publications(),
                ElementsAre(testing::Published{"git", {{"repos", json::array()}}}));
    // No tree to read means no question at all, not even one with an empty list.
    EXPECT_THAT(x.git.asked(), IsEmpty());
}

}  // namespace
}  // namespace brindlex
