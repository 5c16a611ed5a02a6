// The git, GitHub and CI tiles on temporary repositories that Debian's git makes (one with a local
// bare remote), read by the built git reader, and a script in gh's place, from Claude Code's
// session files in a home folder of the test's own.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime/spawn_process_runner.hpp>
#include <vesk_test_data.hpp>

#include "extras_fixture.hpp"

namespace brindlex {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Makes the repositories and, in one test, shows what git itself would do. The tile's own reads go
// through the reader that x_ is given.
constexpr const char* gitPath = "/usr/bin/git";

// Each test builds repositories under src and session files under home/.claude/sessions in the
// folder of x_, calls one publish method and compares what was published. The reader's processes
// really run, but pass through processes_, so a test can also check which ones were started.
class DeveloperTilesTest : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test's body from running, so no test goes on without git.
    void SetUp() override {
        if (!fs::exists(gitPath)) {
            GTEST_SKIP() << gitPath << " (Debian's package git) is not installed";
        }
    }

    // Runs git in the folder as a made-up user; its output.
    std::string git(const fs::path& folder, std::vector<std::string> arguments) {
        // Six arguments go in front, so the caller's subcommand ends up at index 6, which the
        // failure message below names. The user is given on the command line because a commit
        // needs one and the computer running the tests may have none configured.
        arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=Dev", "-c",
                                             "user.email=dev@example.org"});
        // A runner of its own, not processes_, so that the git calls that set up a repository
        // don't count among the reader's runs.
        const auto result = SpawnProcessRunner().run(
            Command{gitPath, arguments, std::nullopt, std::nullopt}, toolLimits);
        // A failed git marks the test as failed but doesn't stop it; the output so far is still
        // returned.
        EXPECT_TRUE(result.finished() && result.status.success()) << "git " << arguments[6];
        return result.output;
    }

    // The temporary stream closes at the end of its statement, so the text is on disk before git
    // add reads it. Writing an existing name replaces its content.
    void commit(const fs::path& repository, const std::string& file, const std::string& text) {
        std::ofstream(repository / file) << text;
        git(repository, {"add", file});
        git(repository, {"commit", "-q", "-m", "Change " + file});
    }

    // The branch is named so that the computer's own default for new repositories doesn't matter.
    // The first commit gives HEAD something to point to, and its README holds the repository's
    // name without a line end: 4 bytes for "shop", which a later test relies on.
    fs::path repository(const std::string& name, const std::string& branch = "main") {
        const auto folder = x_.folder.path() / "src" / name;
        fs::create_directories(folder);
        git(folder, {"init", "-q", "-b", branch});
        commit(folder, "README", name);
        return folder;
    }

    // A session file as Claude Code keeps it, running in that folder.
    void session(const std::string& file, const fs::path& cwd) {
        std::ifstream real(fs::path(VESK_TEST_DATA_DIR) /
                           "claude-code/real-2.1.348/sessions/2887.json");
        // Starts from a recorded session so that the fields the test doesn't care about look real,
        // and replaces the two that tie it to a computer: the folder and the process. Writing the
        // same file name again replaces the session, which stands for Claude Code updating its
        // file.
        auto content = json::parse(real);
        content["cwd"] = cwd.string();
        content["pid"] = ::getpid();  // a process that runs
        const auto folder = x_.folder.path() / "home/.claude/sessions";
        fs::create_directories(folder);
        std::ofstream(folder / file) << content.dump();
    }

    // webshop: 3 commits ahead of its remote and 2 behind, a change and two new files; infra
    // with a detached head; "-dash" on a branch without upstream with a new file; "my project"
    // clean; and a folder that is gone.
    void makeRepositories() {
        const auto remote = x_.folder.path() / "src" / "webshop.git";
        fs::create_directories(remote);
        git(remote, {"init", "-q", "--bare", "-b", "main"});
        const auto webshop = repository("webshop");
        git(webshop, {"remote", "add", "origin", remote.string()});
        // The -u makes origin/main the upstream of main. Without it there would be nothing to
        // count ahead and behind against.
        git(webshop, {"push", "-q", "-u", "origin", "main"});
        const auto colleague = x_.folder.path() / "src" / "colleague";
        git(x_.folder.path(), {"clone", "-q", remote.string(), colleague.string()});
        commit(colleague, "a", "1");
        commit(colleague, "b", "2");
        git(colleague, {"push", "-q"});
        // Brings the colleague's two commits into origin/main without merging them. Without the
        // fetch, webshop wouldn't know of them and would count 0 behind instead of 2.
        git(webshop, {"fetch", "-q"});
        // Three commits that are never pushed: 3 ahead.
        for (const char* file : {"c", "d", "e"}) {
            commit(webshop, file, "3");
        }
        // The changed count comes to 3: README is modified, new1 is untracked, and src holds one
        // untracked file. The folder src also serves as the working folder of a second session.
        std::ofstream(webshop / "README") << "changed";
        std::ofstream(webshop / "new1") << "new";
        fs::create_directory(webshop / "src");
        std::ofstream(webshop / "src" / "new2") << "new";

        const auto infra = repository("infra");
        commit(infra, "main.tf", "x");
        // HEAD~1 needs a second commit, hence main.tf above. HEAD then points to a commit and not
        // to a branch, for which the tile shows "(detached)".
        git(infra, {"checkout", "-q", "--detach", "HEAD~1"});
        // This name starts with a hyphen and the next one contains a space, so both show whether a
        // folder's name gets through the reader, the tile and gh's calls unchanged.
        const auto dash = repository("-dash", "topic");
        std::ofstream(dash / "todo") << "new";
        const auto project = repository("my project");
        const auto gone = x_.folder.path() / "src" / "gone";
        fs::create_directories(gone);

        session("2887.json", webshop);
        // A second session inside webshop, below its top: the tile must still list that repository
        // once.
        session("2888.json", webshop / "src");
        session("2889.json", infra);
        session("2890.json", dash);
        session("2891.json", project);
        session("2892.json", gone);
        // The session file stays while its folder goes, so the publisher meets a session whose
        // folder can't be read and has to leave it out without losing the others.
        fs::remove(gone);
    }

    // A script in gh's place that answers the two searches and each repository's run list as
    // given (a text to print, or none to fail), and notes every call in a log.
    void fakeGh(const std::optional<std::string>& review, const std::optional<std::string>& mine,
                const std::string& runs) {
        // The text is put between single quotes for the shell, so it must not contain one itself.
        // A text ends the script with status 0, none with status 1.
        const auto answer = [](const std::optional<std::string>& text) {
            return text ? "printf '%s\\n' '" + *text + "'" : std::string("exit 1");
        };
        // The check of GH_PROMPT_DISABLED comes before the log line, so a call without it exits
        // with 3 and is missing from the log. A log line is the working folder's last part, then
        // the arguments. The parameter runs is pasted in as shell: clauses of a case on that
        // folder name, or nothing.
        std::ofstream(x_.ghFile) << "#!/bin/sh\n"
                                 << "[ \"$GH_PROMPT_DISABLED\" = 1 ] || exit 3\n"
                                 << "printf '%s %s\\n' \"${PWD##*/}\" \"$*\" >> " << log() << "\n"
                                 << "case \"$1 $2 $3\" in\n"
                                 << "'search prs --review-requested=@me') " << answer(review)
                                 << ";;\n"
                                 << "'search prs --author=@me') " << answer(mine) << ";;\n"
                                 << "'run list --limit') case \"${PWD##*/}\" in " << runs
                                 << " esac;;\n"
                                 << "*) exit 2;;\n"
                                 << "esac\n";
        ::chmod(x_.ghFile.c_str(), 0700);
    }

    fs::path log() const { return x_.folder.path() / "gh.log"; }
    std::vector<std::string> logged() const { return lines(log()); }

    // A file that doesn't exist gives no lines, so a gh that was never called reads as an empty
    // log.
    static std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The reader's runs, each noted.
    std::vector<std::string> readerRuns() const {
        // The reader is called with what to do and then the folder, so an entry reads like "status
        // /tmp/x/src/shop". The list covers the whole test so far, and asking for it doesn't clear
        // it; at() throws if a run has fewer than two arguments.
        std::vector<std::string> runs;
        for (const auto& command : processes_.commands()) {
            runs.push_back(command.arguments.at(0) + " " + command.arguments.at(1));
        }
        return runs;
    }

    // The order of these three members matters: processes_ calls real_, and x_ holds a pointer to
    // processes_. As members are destroyed in reverse, x_ goes first, while what it uses still
    // exists.
    SpawnProcessRunner real_;
    FakeProcessRunner processes_{
        [this](const Command& command) { return real_.run(command, toolLimits); }};
    testing::Extras x_{{.processes = &processes_, .gitReader = BRINDLEX_GIT_READER}};
};

TEST_F(DeveloperTilesTest, TheGitTileFollowsTheSessionsRepositories) {
    makeRepositories();
    x_.developer().publishGit();
    const auto repo = [](const char* name, const char* branch, int ahead, int behind, int changed,
                         bool upstream) {
        return json{{"name", name},     {"branch", branch},   {"ahead", ahead},
                    {"behind", behind}, {"changed", changed}, {"upstream", upstream}};
    };
    // The repositories come sorted by name, not in the order of their session files, where webshop
    // is first. Six sessions give four entries: the two in webshop share one, and the removed
    // folder has none. Without an upstream, ahead and behind are 0 and the flag tells that apart
    // from being level with it.
    EXPECT_THAT(x_.publications(),
                ElementsAre(testing::Published{"git",
                                               {{"repos",
                                                 {repo("-dash", "topic", 0, 0, 1, false),
                                                  repo("infra", "(detached)", 0, 0, 0, false),
                                                  repo("my project", "main", 0, 0, 0, false),
                                                  repo("webshop", "main", 3, 2, 3, true)}}}}));
}

TEST_F(DeveloperTilesTest, TheGitTileReadsARepositoryAgainOnlyOnceItChanged) {
    const auto shop = repository("shop");
    // The branch is made before the steps below commit anything, so it stays at the first commit.
    git(shop, {"branch", "-q", "side"});
    session("1.json", shop);
    session("2.json", shop / ".git/..");  // another folder, in the same repository
    const auto tile = [](const char* branch, int changed) {
        return testing::Published{"git",
                                  {{"repos",
                                    {{{"name", "shop"},
                                      {"branch", branch},
                                      {"ahead", 0},
                                      {"behind", 0},
                                      {"changed", changed},
                                      {"upstream", false}}}}}};
    };
    x_.developer().publishGit();
    EXPECT_THAT(x_.publications(), ElementsAre(tile("main", 0)));
    const auto first = readerRuns();
    // The two sessions' folders are different texts, so the reader is asked for the top of each.
    // Both answers name the same repository, so its status is read once.
    EXPECT_THAT(
        first, ElementsAre("top-level " + shop.string(), "top-level " + (shop / ".git/..").string(),
                           "status " + shop.string()));

    // Unchanged: the same tile, and the reader does not start.
    x_.developer().publishGit();
    // The tile is still published on a tick without changes; just the reading is saved. The run
    // count staying the same, top-level lookups included, shows that the earlier answers were used
    // again.
    EXPECT_THAT(x_.publications(), ElementsAre(tile("main", 0)));
    EXPECT_EQ(readerRuns().size(), first.size());

    // Each change git makes is seen at the next tick.
    struct Step {
        const char* name;
        std::function<void()> change;
        testing::Published tile;
    };
    // The steps build on each other and can't be reordered. The new file counts as 1, its commit
    // brings that back to 0, the checkout of side changes the branch name, and the staged
    // docs/README counts as 1 again.
    const Step steps[] = {
        {"a file added at the top", [&] { std::ofstream(shop / "new") << "x"; }, tile("main", 1)},
        {"a commit",
         [&] {
             git(shop, {"add", "new"});
             git(shop, {"commit", "-q", "-m", "Add"});
         },
         tile("main", 0)},
        {"a checkout",
         [&] {
             git(shop, {"checkout", "-q", "side"});
         },
         tile("side", 0)},
        {"a change staged below the top",
         [&] {
             fs::create_directory(shop / "docs");
             std::ofstream(shop / "docs" / "README") << "x";
             git(shop, {"add", "docs"});
         },
         tile("side", 1)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        x_.developer().publishGit();
        EXPECT_THAT(x_.publications(), ElementsAre(step.tile));
        // Checks that the new tile came from reading the status afresh after the step.
        EXPECT_EQ(readerRuns().back(), "status " + shop.string());
    }
}

// A tracked file saved in the working tree changes nothing that the repository's stamp takes in:
// it shows once a session working there writes its session file, as Claude Code does when a turn
// ends, and otherwise at the repository's next full read.
TEST_F(DeveloperTilesTest, TheGitTileShowsAFileSavedInTheWorkingTree) {
    const auto shop = repository("shop");  // its README holds "shop"
    session("1.json", shop);
    // Publishes once and gives the first repository's changed count, or -1 if there wasn't exactly
    // one publication, which no expectation below accepts.
    const auto changed = [&] {
        x_.developer().publishGit();
        const auto published = x_.publications();
        return published.size() == 1 ? published[0].second["repos"][0].value("changed", -1) : -1;
    };
    ASSERT_EQ(changed(), 0);
    struct Case {
        const char* name;
        const char* text;
        std::function<void()> shown;
    };
    // "SHOP" has the same 4 bytes' length as the committed "shop", so its size gives nothing away
    // and the content has to be compared. Moving the fake clock on by the full interval brings
    // that about without waiting; in the second case the clock stands still and the rewritten
    // session file alone must do it.
    const Case cases[] = {
        {"of the same size, at the next full read", "SHOP",
         [&] { x_.clock.advance(DeveloperPublisher::fullReadInterval); }},
        {"of another size, once the session wrote its file", "a longer text",
         [&] { session("1.json", shop); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(shop / "README") << c.text;
        c.shown();
        EXPECT_EQ(changed(), 1);
        // Puts the README back and lets another full interval pass, so that the next case starts
        // from a tile that has seen the repository unchanged.
        git(shop, {"checkout", "-q", "--", "README"});
        x_.clock.advance(DeveloperPublisher::fullReadInterval);
        EXPECT_EQ(changed(), 0);
    }
}

TEST_F(DeveloperTilesTest, TheGitTileRunsNoProgramThatTheRepositoryNames) {
    // Notes each run, and passes its input on as a clean filter would.
    const auto marks = x_.folder.path() / "marks";
    const auto program = x_.folder.path() / "mark";
    // The script adds its arguments as a line to marks, then copies its input to its output. The
    // marks file exists only once something has run the script, which the last check relies on.
    std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> '" << marks.string() << "'\ncat\n";
    ::chmod(program.c_str(), 0700);
    // Three settings in the repository's own files lead git to the script: core.fsmonitor is asked
    // which files changed, filter.mark.clean converts content before it is compared, and the
    // attributes file applies that filter to every path.
    const auto cloned = repository("cloned");
    commit(cloned, "notes.txt", "aaaa\n");
    git(cloned, {"config", "core.fsmonitor", program.string()});
    git(cloned, {"config", "filter.mark.clean", "'" + program.string() + "' clean"});
    git(cloned, {"config", "filter.mark.required", "true"});
    std::ofstream(cloned / ".git/info/attributes") << "* filter=mark\n";
    // Of the same size: git status hashes it, through the filter.
    std::ofstream(cloned / "notes.txt") << "bbbb\n";
    session("2887.json", cloned);

    // What git itself would run for the tile.
    git(cloned, {"status", "--porcelain=v2", "--branch"});
    EXPECT_THAT(lines(marks), Contains(StartsWith("2 ")));  // the monitor's protocol
    EXPECT_THAT(lines(marks), Contains("clean"));
    fs::remove(marks);

    // With marks removed, only this call could bring it back. The tile must still count notes.txt
    // as changed, so skipping the repository altogether wouldn't pass.
    x_.developer().publishGit();
    EXPECT_THAT(x_.publications(), ElementsAre(testing::Published{"git",
                                                                  {{"repos",
                                                                    {{{"name", "cloned"},
                                                                      {"branch", "main"},
                                                                      {"ahead", 0},
                                                                      {"behind", 0},
                                                                      {"changed", 1},
                                                                      {"upstream", false}}}}}}));
    EXPECT_FALSE(fs::exists(marks));
}

TEST_F(DeveloperTilesTest, TheGitHubTileShowsBothListsOrWhyNot) {
    const std::string found =
        R"([{"number":42,"title":"Cart discounts","repository":{"nameWithOwner":"dev/webshop"}}])";
    const json unavailable = {
        {"status", "unavailable"},
        {"reason", "gh ran but returned no results. You may need to run `gh auth login`."}};
    // The last field is how many times gh must be called, counted from its log: 2 when the first
    // search gives a list, 1 when it doesn't, 0 without gh.
    struct Case {
        const char* name;
        bool installed;
        std::optional<std::string> review;
        std::optional<std::string> mine;
        json tile;
        std::size_t searches;
    };
    // A failed search and an answer that isn't JSON lead to the same reason, and one list alone is
    // not shown: when the second search fails, the review list already found is dropped.
    const Case cases[] = {
        {"both lists", true, found, "[]",
         json{{"status", "ok"},
              {"review", {{{"repo", "dev/webshop"}, {"number", 42}, {"title", "Cart discounts"}}}},
              {"mine", json::array()}},
         2},
        {"the second search fails", true, found, std::nullopt, unavailable, 2},
        {"the first search fails: no second", true, std::nullopt, found, unavailable, 1},
        {"gh prints no JSON", true, "Welcome to GitHub CLI!", found, unavailable, 1},
        {"gh is not installed", false, found, found,
         json{{"status", "unavailable"},
              {"reason", "GitHub CLI (gh) isn't installed on this computer."}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the script of the case before are removed, so the count starts at 0 and a
        // case without gh really has none.
        fs::remove(log());
        fs::remove(x_.ghFile);
        if (c.installed) {
            fakeGh(c.review, c.mine, "");
        }
        x_.developer().publishGitHub();
        EXPECT_THAT(x_.publications(), ElementsAre(testing::Published{"github", c.tile}));
        EXPECT_EQ(logged().size(), c.searches);
    }
}

TEST_F(DeveloperTilesTest, TheCiTileHasTheLatestRunOfEachRepositoryThatHasOne) {
    makeRepositories();
    // Four kinds of answer, one per repository: a full run whose conclusion is null, an empty
    // list, a run with just two fields, and a text that isn't JSON. The second and fourth give no
    // entry. Fields that are missing become empty texts, while the null stays null. The space in
    // "my project" is escaped because the name is a shell pattern here.
    fakeGh("[]", "[]",
           "webshop) printf '%s\\n' '[{\"status\":\"completed\",\"conclusion\":null,"
           "\"workflowName\":\"CI\",\"headBranch\":\"main\",\"createdAt\":"
           "\"2026-01-05T09:12:44Z\",\"displayTitle\":\"Cart discounts\"}]';; "
           "infra) printf '[]\\n';; "
           "my\\ project) printf '[{\"status\":\"completed\",\"conclusion\":\"failure\"}]\\n';; "
           "*) echo 'could not find any workflows';;");
    x_.developer().publishCI();
    EXPECT_THAT(x_.publications(),
                ElementsAre(testing::Published{"ci",
                                               {{"runs",
                                                 {{{"repo", "my project"},
                                                   {"workflow", ""},
                                                   {"branch", ""},
                                                   {"status", "completed"},
                                                   {"conclusion", "failure"},
                                                   {"created_at", ""},
                                                   {"title", ""}},
                                                  {{"repo", "webshop"},
                                                   {"workflow", "CI"},
                                                   {"branch", "main"},
                                                   {"status", "completed"},
                                                   {"conclusion", nullptr},
                                                   {"created_at", "2026-01-05T09:12:44Z"},
                                                   {"title", "Cart discounts"}}}}}}));
    // Each repository's run list in its own folder.
    const std::string arguments =
        " run list --limit 1 --json status,conclusion,workflowName,headBranch,createdAt,"
        "displayTitle";
    // One call for each of the four repositories, in the tile's order, although webshop has two
    // sessions. The folder name in front shows where gh ran, which is how it knows the repository:
    // the arguments don't name it.
    EXPECT_THAT(logged(), ElementsAre("-dash" + arguments, "infra" + arguments,
                                      "my project" + arguments, "webshop" + arguments));

    // Without gh, nothing at all.
    fs::remove(x_.ghFile);
    // Unlike the GitHub tile, which publishes a reason when gh is missing.
    x_.developer().publishCI();
    EXPECT_THAT(x_.publications(), IsEmpty());
}

}  // namespace
}  // namespace brindlex
