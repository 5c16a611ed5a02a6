// The git, GitHub and CI tiles on temporary repositories that Debian's git makes (one with a local
// bare remote), read by the built git reader as the app runs it, and a script in gh's place, from
// Claude Code's session files in a home folder of the test's own.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime-doubles/fake_log_sink.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/tiles-developer-doubles/test_access.hpp>
#include <vesk_test_data.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr const char* gitPath = "/usr/bin/git";

// Runs the tiles on real repositories: the helpers make the repositories and the session files
// that point to them, a test publishes a tile, and what x_ collected is compared with the tile
// expected.
class DeveloperTilesTest : public ::testing::Test {
  protected:
    // `gitLimit`: how long the git reader may take to answer.
    explicit DeveloperTilesTest(std::chrono::milliseconds gitLimit = toolLimits.exit)
        : x_({.processes = &real_, .gitReader = BRINDLEX_GIT_READER, .gitLimit = gitLimit}) {}

    // A skip in SetUp() also keeps the test's body from running, so a computer without git reports
    // the tests as skipped, not failed.
    void SetUp() override {
        if (!fs::exists(gitPath)) {
            GTEST_SKIP() << gitPath << " (Debian's package git) is not installed";
        }
    }

    // Runs git in the folder as a made-up user; its output.
    std::string git(const fs::path& folder, std::vector<std::string> arguments) {
        // These go in front, since git takes -C and -c only before its subcommand. The name and
        // address given here let commits work without any git configuration on the computer.
        arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=Dev", "-c",
                                             "user.email=dev@example.org"});
        const auto result = SpawnProcessRunner().run(
            Command{gitPath, arguments, std::nullopt, std::nullopt}, toolLimits);
        // Six arguments were put in front, so index 6 is the subcommand, such as "commit". Callers
        // must give at least that one.
        EXPECT_TRUE(result.finished() && result.status.success()) << "git " << arguments[6];
        return result.output;
    }

    // The file may lie in a nested folder, but that folder must exist, as opening a stream makes
    // none. The text must differ from what is committed: git fails a commit without changes, and
    // git() then fails the test.
    void commit(const fs::path& repository, const std::string& file, const std::string& text) {
        std::ofstream(repository / file) << text;
        git(repository, {"add", file});
        git(repository, {"commit", "-q", "-m", "Change " + file});
    }

    // The branch is named outright, so the computer's own default for new repositories doesn't
    // matter. The first commit gives the branch a head and leaves the tree clean with one tracked
    // file, README.
    fs::path repository(const std::string& name, const std::string& branch = "main") {
        const auto folder = x_.folder.path() / "src" / name;
        fs::create_directories(folder);
        git(folder, {"init", "-q", "-b", branch});
        commit(folder, "README", name);
        return folder;
    }

    // A session file as Claude Code keeps it, running in that folder.
    void session(const std::string& file, const fs::path& cwd) {
        // A recorded session file serves as the template, and only its folder and process are
        // replaced. If it can't be read, parsing throws and the test fails.
        std::ifstream real(fs::path(VESK_TEST_DATA_DIR) /
                           "claude-code/real-2.1.348/sessions/2887.json");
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
        // Pushes the first commit before the clone below, so that both sides share it, and makes
        // origin/main the upstream that ahead and behind are counted against.
        git(webshop, {"push", "-q", "-u", "origin", "main"});
        const auto colleague = x_.folder.path() / "src" / "colleague";
        git(x_.folder.path(), {"clone", "-q", remote.string(), colleague.string()});
        // These two commits reach the remote but not webshop's own branch: they are the 2 behind.
        commit(colleague, "a", "1");
        commit(colleague, "b", "2");
        git(colleague, {"push", "-q"});
        // Fetching moves origin/main without touching webshop's branch or files. Without it
        // webshop wouldn't know of the colleague's commits and would count 0 behind.
        git(webshop, {"fetch", "-q"});
        // Three commits that are never pushed: the 3 ahead.
        for (const char* file : {"c", "d", "e"}) {
            commit(webshop, file, "3");
        }
        // README is tracked, so this is the one change; new1 and src/new2 are the two new files,
        // which makes 3 in all. The src folder holds a single file, so it adds one whether files
        // or new folders are counted.
        std::ofstream(webshop / "README") << "changed";
        std::ofstream(webshop / "new1") << "new";
        fs::create_directory(webshop / "src");
        std::ofstream(webshop / "src" / "new2") << "new";

        const auto infra = repository("infra");
        // A second commit, so that HEAD~1 below names one to detach at.
        commit(infra, "main.tf", "x");
        git(infra, {"checkout", "-q", "--detach", "HEAD~1"});
        // A name with a leading dash would pass for an option if a tool got it bare as an
        // argument.
        const auto dash = repository("-dash", "topic");
        std::ofstream(dash / "todo") << "new";
        const auto project = repository("my project");
        const auto gone = x_.folder.path() / "src" / "gone";
        fs::create_directories(gone);

        session("2887.json", webshop);
        // A second session deeper in the same repository, which must still be shown once.
        session("2888.json", webshop / "src");
        session("2889.json", infra);
        session("2890.json", dash);
        session("2891.json", project);
        session("2892.json", gone);
        // The folder is empty, so remove() can take it. Its session file stays and now names a
        // folder that isn't there.
        fs::remove(gone);
    }

    // A script in gh's place that answers the two searches and each repository's run list as
    // given (a text to print, or none to fail), and notes every call in a log.
    void fakeGh(const std::optional<std::string>& review, const std::optional<std::string>& mine,
                const std::string& runs) {
        // The shell command that gives the answer. The text goes between single quotes, so it must
        // hold none itself; a missing text makes the script exit with 1, as a failed gh would.
        const auto answer = [](const std::optional<std::string>& text) {
            return text ? "printf '%s\\n' '" + *text + "'" : std::string("exit 1");
        };
        // The script first checks that prompts are turned off and exits with 3 before noting the
        // call, so a call without that setting is missing from the log. It then notes the folder's
        // last name and the arguments, as in "webshop run list --limit 1", and picks an answer by
        // the first three arguments. `runs` holds the branches of a shell case on the folder's
        // last name. Any other call exits with 2.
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

    // A file that doesn't exist gives no lines, since the first getline() fails. Tests count on
    // this where gh was not called and so made no log.
    static std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The git tile's repositories after a tick, by name, with their branch and changes; then the
    // clock moves on to the next tick.
    std::vector<std::string> gitTick() {
        x_.developer().publishGit();
        std::vector<std::string> shown;
        // publications() hands over what was published since it was last called, so these are this
        // tick's tiles alone.
        for (const auto& [key, tile] : x_.publications()) {
            for (const auto& repo : tile.at("repos")) {
                shown.push_back(repo.at("name").get<std::string>() + " " +
                                repo.at("branch").get<std::string>() + " " +
                                std::to_string(repo.at("changed").get<int>()));
            }
        }
        // The clock moves after the tick, so the first tick of a test runs at the starting time,
        // the second 10 seconds later.
        x_.clock.advance(std::chrono::seconds(10));
        return shown;
    }

    // Declared before x_, which holds its address: members are destroyed in reverse order, so it
    // outlives x_.
    SpawnProcessRunner real_;
    testing::Extras x_;
};

TEST_F(DeveloperTilesTest, TheGitTileFollowsTheSessionsRepositories) {
    makeRepositories();
    x_.developer().publishGit();
    const auto repo = [](const char* name, const char* branch, int ahead, int behind, int changed,
                         bool upstream) {
        return json{{"name", name},     {"branch", branch},   {"ahead", ahead},
                    {"behind", behind}, {"changed", changed}, {"upstream", upstream}};
    };
    // Sorted by name, with webshop there once for its two sessions and the folder that is gone
    // left out. A branch without upstream and a detached head both count 0 ahead and 0 behind.
    EXPECT_THAT(x_.publications(),
                ElementsAre(testing::Published{"git",
                                               {{"repos",
                                                 {repo("-dash", "topic", 0, 0, 1, false),
                                                  repo("infra", "(detached)", 0, 0, 0, false),
                                                  repo("my project", "main", 0, 0, 0, false),
                                                  repo("webshop", "main", 3, 2, 3, true)}}}}));
}

// Whoever changes it: git, Claude Code's tools, an editor that saves by renaming.
TEST_F(DeveloperTilesTest, TheGitTileShowsEveryChangeAtTheNextTick) {
    const auto shop = repository("shop");
    fs::create_directories(shop / "src" / "app");
    commit(shop, "src/app/main.c", "int main;\n");
    commit(shop, ".gitignore", "build/\n*.o\n");
    // Stays at this commit while main moves on, for the checkout near the end.
    git(shop, {"branch", "-q", "side"});
    session("1.json", shop / "src");
    session("2.json", shop / ".git/..");  // another folder, in the same repository
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* shown;
    };
    // The steps build on each other in one tree, so their order matters: the counts go 1, 0, 1, 2,
    // 3, 3, 4, 0, and on the other branch 0 and 1. The first step opens the file for reading and
    // writing, which doesn't empty it, and puts "INT" over "int": the file keeps its 10 bytes, so
    // its size can't give the change away.
    const Step steps[] = {
        {"a tracked file in a nested folder written in place, its size kept",
         [&] { std::ofstream(shop / "src/app/main.c", std::ios::in | std::ios::out) << "INT"; },
         "shop main 1"},
        {"the same file restored",
         [&] {
             git(shop, {"checkout", "-q", "--", "src/app/main.c"});
         },
         "shop main 0"},
        {"a new file in a nested folder", [&] { std::ofstream(shop / "src/app/new.c") << "x"; },
         "shop main 1"},
        {"a new folder with a file",
         [&] {
             fs::create_directories(shop / "docs/guide");
             std::ofstream(shop / "docs/guide/intro.md") << "x";
         },
         "shop main 2"},
        {"a file removed", [&] { fs::remove(shop / "README"); }, "shop main 3"},
        {"ignored files and folders",
         [&] {
             // The folder matches "build/" and the file beside main.c matches "*.o" in .gitignore,
             // so the count stays at 3.
             fs::create_directories(shop / "build/objects");
             std::ofstream(shop / "build/objects/main.o") << "x";
             std::ofstream(shop / "src/app/main.o") << "x";
         },
         "shop main 3"},
        {"a file saved by an editor that renames its copy over it",
         [&] {
             // One letter differs and the size is again 10 bytes. The rename puts another file in
             // main.c's place and leaves no copy behind, so the count goes up by one, not two.
             std::ofstream(shop / "src/app/.main.c.swp") << "int maim;\n";
             fs::rename(shop / "src/app/.main.c.swp", shop / "src/app/main.c");
         },
         "shop main 4"},
        {"a commit of everything",
         [&] {
             // With -A the removed README and the new files go into the commit too; otherwise they
             // would still count after it.
             git(shop, {"add", "-A"});
             git(shop, {"commit", "-q", "-m", "Work"});
         },
         "shop main 0"},
        {"a checkout",
         [&] {
             // side lacks the commit above, so README comes back, the new files go and main.c has
             // its first text again, all in one step.
             git(shop, {"checkout", "-q", "side"});
         },
         "shop side 0"},
        {"a file in a folder the checkout brought back",
         [&] { std::ofstream(shop / "src/app/main.c", std::ios::app) << "int more;\n"; },
         "shop side 1"},
    };
    // Two ticks before any change: a first read, and a repeated one that must find the same state.
    EXPECT_THAT(gitTick(), ElementsAre("shop main 0"));
    EXPECT_THAT(gitTick(), ElementsAre("shop main 0"));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_THAT(gitTick(), ElementsAre(step.shown));
    }
}

// Repositories whose index is a FIFO that nobody writes: reading one never ends.
class HangingRepositoriesTest : public DeveloperTilesTest {
  protected:
    // A read that hangs lasts for the whole limit, so a short one keeps the test quick. The
    // healthy repositories must answer within it as well.
    HangingRepositoriesTest() : DeveloperTilesTest(std::chrono::seconds(3)) {}

    fs::path hanging(const std::string& name) {
        const auto folder = repository(name);
        // mkfifo() fails on a name that exists, so git's own index has to go first. Opening a FIFO
        // to read waits until somebody opens it to write.
        fs::remove(folder / ".git/index");
        EXPECT_EQ(::mkfifo((folder / ".git/index").c_str(), 0600), 0);
        return folder;
    }

    HelperGitReader& reader() { return *x_.helperGit; }
    // Lets the reads apart queued so far end.
    void readApart() {
        // The empty task runs after those already queued, so once it is done they are too.
        TestAccess<HelperGitReader>::apartQueue(reader()).sync([] {});
    }
};

TEST_F(HangingRepositoriesTest, AreReadApartAndHoldUpNoOther) {
    using Access = TestAccess<HelperGitReader>;
    // In place before the first read, so that no message is missed.
    FakeLogSink log;
    // Each time a read was given up.
    const auto hangs = [&] {
        // Counts the messages the reader logs for a status that timed out. A timeout on a top
        // folder ends in " top-level" and isn't counted.
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
            return line.message.starts_with("timed out: ") && line.message.ends_with(" status");
        });
    };
    // In this order among the others: "stuck" first, "wedged" last.
    const auto stuck = hanging("stuck");
    const auto tidy = repository("tidy");
    const auto wedged = hanging("wedged");
    session("1.json", stuck);
    session("2.json", tidy);
    session("3.json", wedged);

    // The first read of each hangs once, and each is set apart.
    EXPECT_THAT(gitTick(), ElementsAre("tidy main 0"));
    // The hang on stuck ends the first request; the second names tidy and wedged, gives tidy's
    // state and hangs on wedged.
    EXPECT_EQ(hangs(), 2);

    // From then on the others are read without them, by a reader that no hang ends, and an edit
    // shows at the next tick.
    std::ofstream(tidy / "new.txt") << "x";
    EXPECT_THAT(gitTick(), ElementsAre("tidy main 1"));
    // Taken after a tick without a hang, so this reader is one that should live on. The end of the
    // test compares with it.
    const auto together = Access::together(reader()).pid();
    ASSERT_TRUE(together);
    readApart();
    EXPECT_EQ(hangs(), 2) << "read apart before the back-off";

    // After the back-off, each is read by itself, and hangs again.
    x_.clock.advance(HelperGitReader::firstBackOff);
    // This tick queues the two reads but can't show their results: a reply is taken up by the tick
    // after it.
    EXPECT_THAT(gitTick(), ElementsAre("tidy main 1"));
    readApart();
    EXPECT_EQ(hangs(), 4);
    // Takes up both hung replies and sets the next reads two first back-offs from now, so nothing
    // is queued for the wait below.
    EXPECT_THAT(gitTick(), ElementsAre("tidy main 1"));
    readApart();
    EXPECT_EQ(hangs(), 4) << "read apart again before a back-off twice as long";

    // One mended: its next read apart shows it, and it is read with the others again.
    fs::remove(stuck / ".git/index");
    // Builds a proper index from the last commit; README is unchanged, so the tree is clean.
    git(stuck, {"reset", "-q"});
    // The longer wait began at the tick that took the replies, which is already 10 seconds ago, so
    // this reaches its end.
    x_.clock.advance(2 * HelperGitReader::firstBackOff);
    EXPECT_THAT(gitTick(), ElementsAre("tidy main 1"));
    readApart();
    // One more and not two: wedged hung again, while stuck was read.
    EXPECT_EQ(hangs(), 5);
    EXPECT_THAT(gitTick(), ElementsAre("stuck main 0", "tidy main 1"));
    std::ofstream(stuck / "new.txt") << "x";
    // Shown without a wait for the queue, which proves that stuck is read together with tidy
    // again.
    EXPECT_THAT(gitTick(), ElementsAre("stuck main 1", "tidy main 1"));
    // The same process as before: the hangs apart happened in the other reader and didn't cost
    // this one its life.
    EXPECT_EQ(Access::together(reader()).pid(), together);
    EXPECT_EQ(hangs(), 5);
}

TEST_F(DeveloperTilesTest, TheGitTileRunsNoProgramThatTheRepositoryNames) {
    // Notes each run, and passes its input on as a clean filter would.
    const auto marks = x_.folder.path() / "marks";
    const auto program = x_.folder.path() / "mark";
    // Leaves a line with its arguments at each run, so even one run makes the file of marks exist.
    std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> '" << marks.string() << "'\ncat\n";
    ::chmod(program.c_str(), 0700);
    const auto cloned = repository("cloned");
    commit(cloned, "notes.txt", "aaaa\n");
    git(cloned, {"config", "core.fsmonitor", program.string()});
    // git hands this command to a shell, so the path is quoted within the value.
    git(cloned, {"config", "filter.mark.clean", "'" + program.string() + "' clean"});
    // With this, a filter that fails is an error to git, where it would otherwise use the content
    // unfiltered.
    git(cloned, {"config", "filter.mark.required", "true"});
    // Attributes kept here apply to all files without a .gitattributes in the tree, which would
    // count as a new file and make the expected 1 a 2.
    std::ofstream(cloned / ".git/info/attributes") << "* filter=mark\n";
    // Of the same size: git status hashes it, through the filter.
    std::ofstream(cloned / "notes.txt") << "bbbb\n";
    session("2887.json", cloned);

    // What git itself would run for the tile.
    git(cloned, {"status", "--porcelain=v2", "--branch"});
    // Shows first that both traps work: without that, the missing marks at the end would prove
    // nothing.
    EXPECT_THAT(lines(marks), Contains(StartsWith("2 ")));  // the monitor's protocol
    EXPECT_THAT(lines(marks), Contains("clean"));
    // From here on the file exists only if the tile's own read ran the program.
    fs::remove(marks);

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
    struct Case {
        const char* name;
        bool installed;
        std::optional<std::string> review;
        std::optional<std::string> mine;
        json tile;
        // How many calls the script's log must hold afterwards.
        std::size_t searches;
    };
    // The first search is for reviews, the second for one's own pull requests. When either fails
    // there is no half-filled tile, and a failed first one spares the second: hence 1 search there
    // and 2 when both had to run.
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
        // Starts each case without the last one's log and script, so the count is its own and the
        // case without gh really finds none.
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
    // infra has an empty list, and -dash falls to the last branch, which prints plain text yet
    // exits with success. Neither has a run, so neither may show in the tile.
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
    // The names in front come from the folder the script ran in. Four calls in the order of the
    // names, one for webshop despite its two sessions and none for the folder that is gone.
    EXPECT_THAT(logged(), ElementsAre("-dash" + arguments, "infra" + arguments,
                                      "my project" + arguments, "webshop" + arguments));

    // Without gh, nothing at all.
    fs::remove(x_.ghFile);
    // Unlike the GitHub tile, which gives a reason when gh is missing, this one isn't published.
    x_.developer().publishCI();
    EXPECT_THAT(x_.publications(), IsEmpty());
}

}  // namespace
}  // namespace brindlex
