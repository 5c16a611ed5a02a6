// The built git reader on repositories that Debian's git makes, held against what git itself says
// of each: rev-parse --show-toplevel for the top folder, status --porcelain=v2 --branch for the
// rest.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime/helper_process.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/runtime/text.hpp>
#include <brindlex/testing/helpers.hpp>

#include "libgit2_reader.hpp"
#include "work_tree_watch.hpp"

namespace brindlex {

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which would not look in there. Without it a failed comparison would print the object's raw
// bytes.
void PrintTo(const GitWorkTree& tree, std::ostream* out) {
    *out << "{branch " << tree.branch.value_or("(detached)") << ", upstream " << tree.upstream;
    // An empty divergence prints nothing, so in a failure message it can be told from one that was
    // counted as +0 -0.
    if (tree.divergence) {
        *out << ", +" << tree.divergence->ahead << " -" << tree.divergence->behind;
    }
    *out << ", changed " << tree.changed << ", conflicted " << tree.conflicted << ", untracked "
         << tree.untracked << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* gitPath = "/usr/bin/git";

// What git's status says, in the reader's terms.
GitWorkTree fromPorcelain(std::string_view porcelain) {
    // Each line of the porcelain output is told by its first characters. Lines that match no
    // branch below, such as "# branch.oid", are passed over and change no count.
    GitWorkTree tree;
    for (std::size_t start = 0; start < porcelain.size();) {
        // find gives npos when the last line has no newline; min turns that into the end of the
        // text, so the line is still read and the next start lies past the end, which ends the
        // loop.
        const auto end = std::min(porcelain.find('\n', start), porcelain.size());
        const std::string_view line = porcelain.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("# branch.head ")) {
            const auto head = line.substr(14);
            // Git writes the word "(detached)" where a branch name would stand. It becomes an
            // empty optional, as the reader's null does in fromReader, so both sides compare
            // equal.
            tree.branch = head == "(detached)" ? std::nullopt : std::optional<std::string>(head);
        } else if (line.starts_with("# branch.upstream ")) {
            tree.upstream = true;
        } else if (line.starts_with("# branch.ab +")) {
            // For "# branch.ab +3 -2" the prefix is 13 characters long, so the first number is
            // parsed from "3 -2", where stoul stops at the space and gives 3. The " -" is found at
            // 14, and two further on stands "2". Git leaves this line out when the upstream's
            // commit cannot be found, which keeps divergence empty while upstream is true.
            const auto minus = line.find(" -");
            tree.divergence =
                GitWorkTree::Divergence{std::stoul(std::string(line.substr(13))),
                                        std::stoul(std::string(line.substr(minus + 2)))};
        } else if (line.starts_with("1 ") || line.starts_with("2 ")) {
            // Type 1 is an ordinary change and type 2 a rename or copy. Each takes one line
            // however many states it has, so a file both staged and changed again counts once, and
            // so does a rename with its two paths.
            ++tree.changed;
        } else if (line.starts_with("u ")) {
            ++tree.conflicted;
        } else if (line.starts_with("? ")) {
            ++tree.untracked;
        }
    }
    return tree;
}

// Public: the cases' own functions make their repositories with it.
// The reader's JSON object, back in its own terms.
GitWorkTree fromReader(const std::string& output) {
    // Both parse and at throw, on output that is not JSON and on a missing field. A reader that
    // drops a field therefore fails the test instead of passing as zero.
    const auto state = nlohmann::json::parse(output);
    GitWorkTree tree;
    if (!state.at("branch").is_null()) {
        tree.branch = state.at("branch").get<std::string>();
    }
    tree.upstream = state.at("upstream").get<bool>();
    if (const auto& divergence = state.at("divergence"); !divergence.is_null()) {
        tree.divergence = GitWorkTree::Divergence{divergence.at("ahead").get<std::size_t>(),
                                                  divergence.at("behind").get<std::size_t>()};
    }
    tree.changed = state.at("changed").get<std::size_t>();
    tree.conflicted = state.at("conflicted").get<std::size_t>();
    tree.untracked = state.at("untracked").get<std::size_t>();
    return tree;
}

// Each test gets its own temporary folder, which also serves as the home folder of the programs it
// starts. The helpers are public because the cases' lambdas run inside a class derived from this
// one, and C++ does not let a derived class reach protected members through a plain GitReaderTest
// reference.
class GitReaderTest : public ::testing::Test {
  public:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so the helpers below can take
        // git for granted. WorkTreeWatchTest inherits this.
        if (!fs::exists(gitPath)) {
            GTEST_SKIP() << gitPath << " (Debian's package git) is not installed";
        }
    }

    // The output of a program that succeeded; none for one that failed.
    static std::optional<std::string> run(const std::string& path,
                                          const std::vector<std::string>& arguments) {
        // A run that did not finish and one that ended with an error both come back as nullopt. A
        // test that expects nullopt cannot tell the two apart.
        auto result = SpawnProcessRunner().run(Command{path, arguments, std::nullopt, std::nullopt},
                                               {std::chrono::seconds(20), std::chrono::seconds(2)});
        if (!result.finished() || !result.status.success()) {
            return std::nullopt;
        }
        return std::move(result.output);
    }

    // Runs git in the folder as a made-up user.
    std::optional<std::string> tryGit(const fs::path& folder, std::vector<std::string> arguments) {
        // These options belong to git itself and must come before the subcommand, hence the
        // insertion at the front. Commits need a name and an address, which the empty home folder
        // does not supply. Git refuses by default to clone a submodule from a local path, so the
        // submodule case depends on protocol.file.allow.
        arguments.insert(arguments.begin(),
                         {"-C", folder.string(), "-c", "user.name=Dev", "-c",
                          "user.email=dev@example.org", "-c", "protocol.file.allow=always"});
        return run(gitPath, arguments);
    }

    // What the reader answers for the command and the folder.
    static std::optional<std::string> read(const std::string& command, const fs::path& folder) {
        // nullopt means that the reader ended with an error, so a refusal is told by its exit
        // status and not by what it printed.
        return run(BRINDLEX_GIT_READER, {command, folder.string()});
    }

    static std::optional<GitWorkTree> status(const fs::path& top) {
        const auto output = read("status", top);
        return output ? std::optional(fromReader(*output)) : std::nullopt;
    }

    std::string git(const fs::path& folder, const std::vector<std::string>& arguments) {
        // For steps that must succeed; use tryGit where failure is expected. The check is not
        // fatal, since ASSERT cannot be used in a function that returns a value, so after a
        // failure the test goes on with empty output. The arguments must not be empty, as front()
        // names the subcommand.
        auto output = tryGit(folder, arguments);
        EXPECT_TRUE(output) << "git " << arguments.front();
        return output.value_or("");
    }

    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text has reached
        // the file before the next git command or read. An existing file is truncated and written
        // in place, not replaced.
        std::ofstream(file) << text;
    }

    void commit(const fs::path& repository, const std::string& file, const std::string& text) {
        write(repository / file, text);
        git(repository, {"add", file});
        // No path is given to commit, so whatever else was staged before goes into the same
        // commit.
        git(repository, {"commit", "-q", "-m", "Change " + file});
    }

    // A repository on "main" with one commit of a README.
    fs::path repository(const std::string& name) {
        const auto folder = folder_.path() / name;
        fs::create_directories(folder);
        // The branch is named here because the expected values say "main", whatever default name
        // the installed git would choose.
        git(folder, {"init", "-q", "-b", "main"});
        commit(folder, "README", name + "\n");
        return folder;
    }

    // Must stay declared before the environment members: their initializers use its path, and
    // members are destroyed in reverse order, so the folder outlives them.
    testing::TemporaryFolder folder_;
    // Neither git nor the reader reads the user's own configuration.
    testing::ScopedEnvironment home_{"HOME", folder_.path().string()};
    // Set as well as HOME, because git prefers this variable, when the user has it, to the .config
    // folder under HOME.
    testing::ScopedEnvironment xdg_{"XDG_CONFIG_HOME", (folder_.path() / ".config").string()};
    // Makes git skip the machine-wide configuration, where a setting such as
    // status.showUntrackedFiles would change the expected counts.
    testing::ScopedEnvironment system_{"GIT_CONFIG_NOSYSTEM", "1"};
};

// Each case builds a repository and states the expected result once; git's own status and the
// reader are both held against it. A wrong expectation therefore shows as a mismatch with git, and
// a wrong reader as a mismatch in the second check alone.
TEST_F(GitReaderTest, ReadsWhatGitStatusShows) {
    using Divergence = GitWorkTree::Divergence;
    struct Case {
        const char* name;
        std::function<fs::path(GitReaderTest&)> make;
        // The values stand in the order branch, upstream, divergence, changed, conflicted,
        // untracked.
        GitWorkTree expected;
    };
    const Case cases[] = {
        {"a clean branch", [](GitReaderTest& t) { return t.repository("clean"); },
         GitWorkTree{"main", false, std::nullopt, 0, 0, 0}},
        {"changes of every kind",
         [](GitReaderTest& t) {
             // Six changed: README, same-size.txt, lib/a.cpp, lib/b.cpp, the rename and added.txt.
             // Six untracked: new.txt, fresh, lib/c.cpp, lib/nested, holder and objects. Whoever
             // adds a file here must adjust the totals.
             const auto r = t.repository("kinds");
             t.commit(r, "lib/a.cpp", "a\n");
             t.commit(r, "lib/b.cpp", "b\n");
             t.commit(r, "moved.txt", "a text long enough to be found again once it moved\n");
             t.commit(r, "same-size.txt", "aaaa\n");
             t.commit(r, ".gitignore", "*.o\n");
             t.write(r / "README", "changed\n");      // in the working tree
             // Five bytes before and after, so comparing sizes with the index is not enough to
             // find this change.
             t.write(r / "same-size.txt", "bbbb\n");  // changed, its size not
             t.write(r / "lib/a.cpp", "staged\n");    // in the index, then again
             t.git(r, {"add", "lib/a.cpp"});
             t.write(r / "lib/a.cpp", "staged, then changed\n");
             fs::remove(r / "lib/b.cpp");                   // gone
             t.git(r, {"mv", "moved.txt", "renamed.txt"});  // a rename: one path
             t.write(r / "added.txt", "new\n");             // added to the index
             t.git(r, {"add", "added.txt"});
             t.write(r / "new.txt", "new\n");      // untracked
             t.write(r / "fresh/one.txt", "1\n");  // a folder: one path
             t.write(r / "fresh/two.txt", "2\n");
             t.write(r / "lib/c.cpp", "c\n");             // beside tracked files
             t.write(r / "lib/c.o", "");                  // ignored
             t.write(r / "objects/x.o", "");              // nothing but ignored files
             fs::create_directories(r / "empty");         // nothing at all
             t.git(r / "lib", {"init", "-q", "nested"});  // another repository: one
             t.git(r, {"init", "-q", "holder/inner"});    // a folder holding one: one
             t.git(r, {"init", "-q", "objects/cache"});   // beside ignored files: one
             t.git(r, {"init", "-q", "x.o"});             // one ignored
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 6, 0, 6}},
        {"every untracked file asked for",
         [](GitReaderTest& t) {
             const auto r = t.repository("all");
             // Files are now counted one by one: fresh/one.txt, fresh/deeper/two.txt, and the
             // repositories holder/a and holder/b make four. By default the folders fresh and
             // holder would count once each.
             t.git(r, {"config", "status.showUntrackedFiles", "all"});
             t.write(r / "fresh/one.txt", "1\n");
             t.write(r / "fresh/deeper/two.txt", "2\n");
             t.git(r, {"init", "-q", "holder/a"});  // each repository, never what is in it
             t.git(r, {"init", "-q", "holder/b"});
             t.write(r / "holder/a/inside.txt", "x\n");
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 0, 0, 4}},
        {"no untracked files asked for",
         [](GitReaderTest& t) {
             const auto r = t.repository("none");
             t.git(r, {"config", "status.showUntrackedFiles", "no"});
             // Would count as untracked by default; with the setting at "no" the changed README is
             // all that is left to count.
             t.write(r / "fresh/one.txt", "1\n");
             t.write(r / "README", "changed\n");
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 1, 0, 0}},
        {"renames not looked for",
         [](GitReaderTest& t) {
             const auto r = t.repository("renames");
             t.commit(r, "moved.txt", "a text long enough to be found again once it moved\n");
             // Without rename detection the same move is a deletion of moved.txt and an addition
             // of renamed.txt, hence two changes where the case of every kind counts one.
             t.git(r, {"config", "status.renames", "false"});
             t.git(r, {"mv", "moved.txt", "renamed.txt"});
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 2, 0, 0}},
        {"a merge in conflict",
         [](GitReaderTest& t) {
             const auto r = t.repository("conflict");
             t.commit(r, "other.txt", "1\n");
             t.git(r, {"checkout", "-q", "-b", "topic"});
             t.commit(r, "README", "topic\n");
             // Changed on topic alone, so the merge takes it over and leaves it staged: this is
             // the one changed path, while README, changed on both branches, is the one in
             // conflict.
             t.commit(r, "other.txt", "2\n");
             t.git(r, {"checkout", "-q", "main"});
             t.commit(r, "README", "main\n");
             // Merge ends with an error when it stops at a conflict, so the failure is what the
             // case needs. Through git() it would fail the test.
             EXPECT_FALSE(t.tryGit(r, {"merge", "-q", "topic"}));
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 1, 1, 0}},
        {"a detached head",
         [](GitReaderTest& t) {
             const auto r = t.repository("detached");
             // A second commit, so that HEAD~1 below exists.
             t.commit(r, "main.tf", "x\n");
             t.git(r, {"checkout", "-q", "--detach", "HEAD~1"});
             return r;
         },
         GitWorkTree{std::nullopt, false, std::nullopt, 0, 0, 0}},
        {"a branch without commits yet",
         [](GitReaderTest& t) {
             // Made by hand because repository() always commits a README, and this case needs a
             // branch that has no commit.
             const auto r = t.folder_.path() / "unborn";
             fs::create_directories(r);
             t.git(r, {"init", "-q", "-b", "start"});
             t.write(r / "notes.txt", "x\n");
             return r;
         },
         GitWorkTree{"start", false, std::nullopt, 0, 0, 1}},
        {"ahead of and behind its upstream",
         [](GitReaderTest& t) {
             const auto remote = t.folder_.path() / "shop.git";
             fs::create_directories(remote);
             t.git(remote, {"init", "-q", "--bare", "-b", "main"});
             const auto r = t.repository("shop");
             t.git(r, {"remote", "add", "origin", remote.string()});
             // The push comes before the clone, so the colleague starts from the same first commit
             // and the two histories later have a common point to count from.
             t.git(r, {"push", "-q", "-u", "origin", "main"});
             const auto colleague = t.folder_.path() / "colleague";
             t.git(t.folder_.path(), {"clone", "-q", remote.string(), colleague.string()});
             t.commit(colleague, "a", "1");
             t.commit(colleague, "b", "2");
             t.git(colleague, {"push", "-q"});
             // Updates origin/main in the local repository. Without it the colleague's two commits
             // would be unknown here and the branch would count as 0 behind instead of 2.
             t.git(r, {"fetch", "-q"});
             for (const char* file : {"c", "d", "e"}) {
                 t.commit(r, file, "3");
             }
             return r;
         },
         GitWorkTree{"main", true, Divergence{3, 2}, 0, 0, 0}},
        {"an upstream that is gone",
         [](GitReaderTest& t) {
             const auto r = t.repository("gone");
             // Adding a remote does not contact it. The branch gets an upstream by configuration,
             // but origin/main was never fetched, so there is nothing to count ahead or behind.
             t.git(r, {"remote", "add", "origin", "/nonexistent/gone.git"});
             t.git(r, {"config", "branch.main.remote", "origin"});
             t.git(r, {"config", "branch.main.merge", "refs/heads/main"});
             return r;
         },
         GitWorkTree{"main", true, std::nullopt, 0, 0, 0}},
        {"a branch of the same repository as upstream",
         [](GitReaderTest& t) {
             const auto r = t.repository("local");
             t.git(r, {"checkout", "-q", "-b", "topic", "--track", "main"});
             // One commit on topic and then two on main after the branches parted: topic is 1
             // ahead and 2 behind.
             t.commit(r, "a", "1");
             t.git(r, {"checkout", "-q", "main"});
             t.commit(r, "b", "1");
             t.commit(r, "c", "1");
             t.git(r, {"checkout", "-q", "topic"});
             return r;
         },
         GitWorkTree{"topic", true, Divergence{1, 2}, 0, 0, 0}},
        {"a submodule with work in it",
         [](GitReaderTest& t) {
             const auto library = t.repository("library");
             const auto r = t.repository("app");
             t.git(r, {"submodule", "-q", "add", library.string(), "lib"});
             t.git(r, {"commit", "-q", "-m", "Add lib"});
             // The file is untracked inside the submodule, but for the outer repository it makes
             // lib, a tracked path, a changed one: one changed, none untracked.
             t.write(r / "lib/scratch.txt", "x\n");
             return r;
         },
         GitWorkTree{"main", false, std::nullopt, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder, so each needs repository names that no other case
        // uses.
        const fs::path top = c.make(*this);
        // The reader first: git status refreshes the index it reads.
        const auto read = status(top);
        const auto shown = git(top, {"status", "--porcelain=v2", "--branch"});
        EXPECT_EQ(fromPorcelain(shown), c.expected) << shown;
        EXPECT_EQ(read, c.expected);
    }
}

TEST_F(GitReaderTest, FindsTheTopFolderThatGitFinds) {
    const auto r = repository("shop");
    fs::create_directories(r / "src/deep");
    const auto bare = folder_.path() / "bare.git";
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare"});
    const auto linked = folder_.path() / "linked";
    // In a linked worktree .git is a file that points into the main repository, yet its own folder
    // is the top, not the main repository's.
    git(r, {"worktree", "add", "-q", linked.string()});
    fs::create_directories(linked / "src");
    // Git answers with the real path, so from here the top is the shop folder. For the same reason
    // the expected paths hold only while the temporary folder's own path contains no symbolic
    // link.
    fs::create_symlink(r / "src", folder_.path() / "shortcut");
    // Expecting no top folder here presumes that the temporary folder itself does not lie inside a
    // repository.
    const auto outside = folder_.path() / "outside";
    fs::create_directories(outside);

    struct Case {
        fs::path folder;
        std::optional<std::string> top;
    };
    const Case cases[] = {
        {r, r.string()},
        {r / "src/deep", r.string()},
        {linked / "src", linked.string()},
        {folder_.path() / "shortcut", r.string()},
        {outside, std::nullopt},
        {bare, std::nullopt},
        {folder_.path() / "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto printed = tryGit(c.folder, {"rev-parse", "--show-toplevel"});
        const auto byGit = printed ? std::optional<std::string>(trimmed(*printed)) : std::nullopt;
        EXPECT_EQ(byGit, c.top);
        const auto answer = read("top-level", c.folder);
        // Compared without trimming, so the reader must print the path and exactly one newline.
        EXPECT_EQ(answer, c.top ? std::optional(*c.top + "\n") : std::nullopt);
    }
}

TEST_F(GitReaderTest, ReadsNothingOutsideAWorkingTree) {
    const auto bare = folder_.path() / "bare.git";
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare"});
    const auto r = repository("shop");
    fs::create_directories(r / "src");
    EXPECT_EQ(read("status", bare), std::nullopt);
    EXPECT_EQ(read("status", folder_.path() / "missing"), std::nullopt);
    // Only the top folder itself, never a repository around it.
    EXPECT_EQ(read("status", r / "src"), std::nullopt);
    // A command line it does not know.
    EXPECT_EQ(run(BRINDLEX_GIT_READER, {"status"}), std::nullopt);
    // The folder is a good one, so the refusal can come only from the command's name.
    EXPECT_EQ(run(BRINDLEX_GIT_READER, {"rev-parse", r.string()}), std::nullopt);
}

// Another user's repository is never read through a folder of one's own: neither through a ".git"
// file that names its git folder, nor through a worktree's git folder whose "commondir" names it.
TEST_F(GitReaderTest, ReadsNoRepositoryOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a repository to another user needs root";
    }
    const auto theirs = repository("theirs");
    const auto linked = folder_.path() / "linked";
    git(theirs, {"worktree", "add", "-q", linked.string()});
    // The worktree's git folder moved out of their repository, as an archive would unpack it.
    const auto ownGitFolder = folder_.path() / "linked.git";
    // Git's own "commondir" is a relative path that fits the place under .git/worktrees. After the
    // move it would lead elsewhere, so the absolute path is written below, and the worktree's .git
    // file is pointed to the new place.
    fs::rename(theirs / ".git/worktrees/linked", ownGitFolder);
    write(linked / ".git", "gitdir: " + ownGitFolder.string() + "\n");
    write(ownGitFolder / "commondir", (theirs / ".git").string() + "\n");
    const auto pointing = folder_.path() / "pointing";
    write(pointing / ".git", "gitdir: " + (theirs / ".git").string() + "\n");
    const GitWorkTree clean{"main", false, std::nullopt, 0, 0, 0};
    // Given no branch, "worktree add" makes one named after the last part of the path.
    const GitWorkTree linkedClean{"linked", false, std::nullopt, 0, 0, 0};

    struct Case {
        fs::path top;
        // The expected status before the change of owner. It shows that the later refusals come
        // from the owner and not from a repository that was set up badly.
        std::optional<GitWorkTree> ownedAlike;
    };
    const Case cases[] = {
        {theirs, clean},
        {linked, linkedClean},
        {pointing, GitWorkTree{"main", false, std::nullopt, 1, 0, 0}},  // their README, missing
    };
    // Read while everything is one user's: the folders are sound.
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.top), c.ownedAlike) << c.top;
    }
    // Any user other than the one running the test would do.
    constexpr uid_t nobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(theirs)) {
        // lchown changes a symbolic link itself, where chown would follow it to its target.
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }
    // The iterator yields what is in the folder but not the folder itself. The folders linked,
    // linked.git and pointing keep their owner, so in those cases the foreign owner shows only on
    // the git folder they lead to.
    ASSERT_EQ(::lchown(theirs.c_str(), nobody, nobody), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.top), std::nullopt) << c.top;
        EXPECT_EQ(read("top-level", c.top), std::nullopt) << c.top;
    }
}

TEST_F(GitReaderTest, ServesRequestAfterRequest) {
    const auto r = repository("shop");
    fs::create_directories(r / "src");
    // One process answers the whole test, so a request it refuses must not end it.
    HelperProcess serving(Command{BRINDLEX_GIT_READER, {"serve"}, std::nullopt, std::nullopt});
    // Sends one request line and waits for the given number of answer lines, each for at most 20
    // seconds. If one is missing, the failure is noted and the shorter list returned, so callers
    // check the size before they index into it.
    const auto ask = [&](const std::string& request, std::size_t answers) {
        std::vector<std::string> lines;
        EXPECT_TRUE(serving.send(request + "\n", 20s));
        while (lines.size() < answers) {
            const auto line = serving.readLine(20s);
            if (!line) {
                ADD_FAILURE() << "no answer to " << request;
                break;
            }
            lines.push_back(*line);
        }
        return lines;
    };
    // The serving reader answers in JSON, so the path is expected in quotes, unlike the bare line
    // that the "top-level" command prints.
    const auto top = nlohmann::json(r.string()).dump();
    const auto statusOf = [&](const fs::path& folder) {
        // The nested braces become an object whose value is a list, {"status":["/some/folder"]}. A
        // "top-level" request carries a plain string instead.
        return nlohmann::json{{"status", {folder.string()}}}.dump();
    };
    EXPECT_THAT(ask(nlohmann::json{{"top-level", (r / "src").string()}}.dump(), 1),
                ElementsAre(top));
    EXPECT_THAT(ask(nlohmann::json{{"top-level", folder_.path().string()}}.dump(), 1),
                ElementsAre("null"));
    // Three folders give three lines in the order asked: the state of the first, then null for a
    // folder that is not a top and for one that does not exist. A refused folder does not cost the
    // others their answer.
    const auto both = ask(
        nlohmann::json{
            {"status", {r.string(), (r / "src").string(), (folder_.path() / "missing").string()}}}
            .dump(),
        3);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(fromReader(both[0]), (GitWorkTree{"main", false, std::nullopt, 0, 0, 0}));
    EXPECT_THAT(std::vector(both.begin() + 1, both.end()), ElementsAre("null", "null"));

    // Seen at the next request, and kept while nothing changes.
    write(r / "src" / "new.txt", "x\n");
    // Were the earlier answer kept too long, the first round would still show 0 untracked. The
    // second asks with nothing changed in between and must get the same answer.
    for (int round = 0; round < 2; ++round) {
        const auto again = ask(statusOf(r), 1);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(fromReader(again[0]), (GitWorkTree{"main", false, std::nullopt, 0, 0, 1}));
    }
    // Each bad request, be it no JSON, a number for a folder or an unknown command, still gets one
    // line. Without it, the answers to later requests would be matched to the wrong ones.
    EXPECT_THAT(ask("not JSON", 1), ElementsAre("null"));
    EXPECT_THAT(ask(R"({"status":[7]})", 1), ElementsAre("null"));
    EXPECT_THAT(ask(R"({"rev-parse":"/"})", 1), ElementsAre("null"));
}

// The serving reader's watch of working trees, on trees that Debian's git changes.
class WorkTreeWatchTest : public GitReaderTest {
  protected:
    // As the serving reader does: the tree watched, then read.
    void watchAndRead(const fs::path& top) {
        // Watching comes before reading: a change that falls between the two is then noted and
        // shows at the next collect. The other way round it would be in neither the read nor the
        // watch.
        watch_.watch(top, [&](std::size_t limit) { return reader_.folders(top, limit); });
        EXPECT_TRUE(reader_.status(top));
    }
    bool changed(const fs::path& top) {
        // Without collect the event would still wait in the kernel's queue and the tree would look
        // unchanged. A tree found changed stays so until watch goes through it again; asking does
        // not reset it.
        watch_.collect();
        return !watch_.unchanged(top);
    }

    const Libgit2Reader reader_;
    // Wide enough that these small repositories stay below both limits; the test of the limits
    // makes a watch of its own.
    WorkTreeWatch watch_{{.perTree = 1000, .total = 10000}};
};

TEST_F(WorkTreeWatchTest, NotesEveryChangeThatGitStatusCouldShow) {
    const auto r = repository("shop");
    commit(r, "src/app/main.c", "int main;\n");
    commit(r, ".gitignore", "build/\n");
    // Made while src/app/main.c is committed, so the later checkout of side brings src/app back in
    // a known state for the case that removes it.
    git(r, {"branch", "-q", "side"});
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The order matters, as each case starts from what the one before left: a file goes into
    // docs/guide once that folder exists and is watched, and the commit needs what was staged. An
    // empty new folder counts as a change though git status does not show it, because files added
    // in it later would otherwise go unseen.
    const Case cases[] = {
        {"a tracked file in a nested folder written, its size kept",
         [&] { write(r / "src/app/main.c", "int mean;\n"); }},
        {"a file added", [&] { write(r / "src/app/util.c", "x\n"); }},
        {"a folder added", [&] { fs::create_directories(r / "docs/guide"); }},
        {"a file added in the new folder", [&] { write(r / "docs/guide/intro.md", "x\n"); }},
        {"a file removed", [&] { fs::remove(r / "README"); }},
        {"a file's mode changed", [&] { ::chmod((r / "src/app/main.c").c_str(), 0755); }},
        {"a file replaced by another renamed over it",
         [&] {
             write(r / "src/app/util.c.tmp", "y\n");
             fs::rename(r / "src/app/util.c.tmp", r / "src/app/util.c");
         }},
        {"everything staged",
         [&] {
             git(r, {"add", "-A"});
         }},
        {"a commit",
         [&] {
             git(r, {"commit", "-q", "-m", "Work"});
         }},
        {"a checkout",
         [&] {
             git(r, {"checkout", "-q", "side"});
         }},
        {"a folder removed", [&] { fs::remove_all(r / "src/app"); }},
        {"an ignore rule added", [&] { write(r / ".gitignore", "build/\n*.md\n"); }},
    };
    watchAndRead(r);
    // If reading left a trace in a watched folder, such as a rewritten index in .git, the tree
    // would count as changed after each read and never settle.
    EXPECT_FALSE(changed(r)) << "reading the tree changed it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(changed(r));
        // Resets the tree and takes new folders into the watch. Without it the next case would
        // pass on the strength of this one's change.
        watchAndRead(r);
        EXPECT_FALSE(changed(r));
    }
}

TEST_F(WorkTreeWatchTest, LeavesAloneWhatGitIgnores) {
    const auto r = repository("shop");
    commit(r, ".gitignore", "build/\nnode_modules/\nvendor/\n");
    write(r / "vendor/lib.c", "tracked all the same\n");
    // Git refuses to add an ignored path without -f. Once tracked, the file is compared in spite
    // of the rule, so vendor must be watched while build need not be.
    git(r, {"add", "-f", "vendor/lib.c"});
    git(r, {"commit", "-q", "-m", "Vendor"});
    fs::create_directories(r / "build/objects");
    fs::create_directories(r / "node_modules/left-pad");
    fs::create_directories(r / "src");
    git(r / "src", {"init", "-q", "nested"});

    const auto folders = reader_.folders(r, 1000);
    ASSERT_TRUE(folders);
    for (const char* never : {"build", "build/objects", "node_modules", "node_modules/left-pad",
                              "src/nested", ".git/objects"}) {
        EXPECT_THAT(*folders, ::testing::Not(::testing::Contains((r / never).string()))) << never;
    }
    for (const fs::path& watched :
         {r, r / "vendor", r / "src", r / ".git", r / ".git/refs/heads"}) {
        EXPECT_THAT(*folders, ::testing::Contains(watched.string()));
    }

    watchAndRead(r);
    write(r / "build/objects/main.o", "x");
    write(r / "node_modules/left-pad/index.js", "x");
    write(r / "src/nested/inside.txt", "x");
    EXPECT_FALSE(changed(r));
    // A tracked file in an ignored folder is still git's to compare.
    write(r / "vendor/lib.c", "changed\n");
    EXPECT_TRUE(changed(r));
}

TEST_F(WorkTreeWatchTest, ATreeTooLargeToWatchCountsAsChangedEveryTime) {
    const auto r = repository("shop");
    // The top folder, a, a/b and a/b/c make four before those of .git are counted, so a limit of
    // three is exceeded in both cases.
    fs::create_directories(r / "a/b/c");
    struct Case {
        const char* name;
        WorkTreeWatch::Limits limits;
    };
    const Case cases[] = {
        {"more folders than a tree may have", {.perTree = 3, .total = 1000}},
        {"more than all trees together may have", {.perTree = 1000, .total = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkTreeWatch watch(c.limits);
        // The second round shows that a failed attempt leaves nothing behind that would make the
        // tree count as watched the next time.
        for (int round = 0; round < 2; ++round) {
            watch.watch(r, [&](std::size_t limit) { return reader_.folders(r, limit); });
            watch.collect();
            EXPECT_FALSE(watch.unchanged(r));
            // No partial set may stay: it would use up watches that other trees need, and the tree
            // would still never count as unchanged.
            EXPECT_EQ(watch.watches(), 0u);
        }
    }
}

// Whatever the kernel could not keep, no change goes unseen.
TEST_F(WorkTreeWatchTest, AQueueThatOverflowedCountsEveryTreeAsChanged) {
    // Stays 0 when the file cannot be read, which leads to the skip below. The upper bound there
    // keeps the number of files to create within reason.
    std::size_t queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued == 0 || queued > 100000) {
        GTEST_SKIP() << "the kernel's queue holds " << queued << " events";
    }
    const auto busy = repository("busy");
    const auto quiet = repository("quiet");
    watchAndRead(busy);
    watchAndRead(quiet);
    // The folder must be there and watched before the files come, since files made in an unwatched
    // folder would put nothing in the queue.
    fs::create_directories(busy / "out");
    EXPECT_TRUE(changed(busy));
    watchAndRead(busy);
    // One file more than the queue holds, with nothing collected in between: a limit of 16384
    // events meets 16385 files. Each has a name of its own, so the kernel cannot merge their
    // events into fewer.
    for (std::size_t i = 0; i <= queued; ++i) {
        std::ofstream(busy / "out" / std::to_string(i));
    }
    EXPECT_TRUE(changed(busy));
    // Nothing was written here. Lost events cannot be assigned to a tree, so the overflow must
    // mark this one too, and the mark must outlast the collect that the line above already made.
    EXPECT_TRUE(changed(quiet));
    watchAndRead(quiet);
    // One new pass of watch and read is enough; the overflow does not mark a tree for good.
    EXPECT_FALSE(changed(quiet));
}

TEST_F(WorkTreeWatchTest, LetsGoOfTheTreesNoLongerAsked) {
    const auto kept = repository("kept");
    const auto left = repository("left");
    watchAndRead(kept);
    watchAndRead(left);
    const auto both = watch_.watches();
    watch_.keepOnly({kept.string()});
    // The count must fall, because forgetting a tree without giving up its watches would use up
    // the limit as trees come and go.
    EXPECT_LT(watch_.watches(), both);
    write(left / "new.txt", "x\n");
    EXPECT_FALSE(changed(kept));
    EXPECT_TRUE(changed(left));  // unknown: read when asked again
}

}  // namespace
}  // namespace brindlex
