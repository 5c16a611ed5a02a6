// The app's side of the git reader on a script that speaks its requests and answers and misbehaves
// as a reader may: it ends after each request, or dies while it reads a tree.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using TreeStatus = GitReader::TreeStatus;

constexpr const char* clean =
    R"({"branch":"main","upstream":false,"divergence":null,"changed":0,"conflicted":0,)"
    R"("untracked":0})";

class HelperGitReaderTest : public ::testing::Test {
  protected:
    // A stand-in for brindlex-git-reader that finds each folder under /srv/ in the repository
    // named by its first part there, and each tree there clean, except that it dies as it reads
    // "/srv/crash"; once it has answered a request, `then` runs.
    std::string reader(const std::string& then) {
        const auto path = folder_.path() / "reader";
        std::ofstream(path) << R"(#!/bin/sh
[ "$1" = serve ] || exit 2
while read -r request; do
  case $request in *top-level*)
    printf '%s\n' "$request" | grep -o '"/srv/[a-z]*' | sed 's/$/"/'
    )" << then << R"(
    continue;;
  esac
  for tree in $(printf '%s' "$request" | grep -o '/srv/[a-z]*'); do
    [ "$tree" = /srv/crash ] && kill -SEGV $$
    echo ')" << clean << R"('
  done
  )" << then << R"(
done
)";
        ::chmod(path.c_str(), 0700);
        return path.string();
    }

    testing::TemporaryFolder folder_;
    FakeClock clock_;
};

TEST_F(HelperGitReaderTest, AsksAgainAReaderThatEndedItselfAfterItsLastAnswer) {
    HelperGitReader git(reader("exit 0"), 10s, clock_);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(git.topLevel("/srv/shop/src"), "/srv/shop");
        EXPECT_THAT(git.statuses({"/srv/shop"}),
                    ElementsAre(TreeStatus{GitStatus{"main", 0, 0, 0, false}}));
    }
}

TEST_F(HelperGitReaderTest, SetsApartATreeWhoseReadEndedTheReaderAndReadsTheRestAnew) {
    HelperGitReader git(reader(":"), 10s, clock_);
    const TreeStatus read{GitStatus{"main", 0, 0, 0, false}};
    const TreeStatus apart{std::nullopt, true};
    EXPECT_THAT(git.statuses({"/srv/a", "/srv/crash", "/srv/b"}), ElementsAre(read, apart, read));
    // Left out until it is read by itself, after the back-off.
    EXPECT_THAT(git.statuses({"/srv/a", "/srv/crash", "/srv/b"}), ElementsAre(read, apart, read));
}

TEST_F(HelperGitReaderTest, ReadsNothingOnceStopped) {
    HelperGitReader git(reader(":"), 10s, clock_);
    EXPECT_EQ(git.topLevel("/srv/shop"), "/srv/shop");
    git.stop();
    EXPECT_EQ(git.topLevel("/srv/shop"), std::nullopt);
    EXPECT_THAT(git.statuses({"/srv/shop"}), ElementsAre(TreeStatus{}));
}

}  // namespace
}  // namespace brindlex
