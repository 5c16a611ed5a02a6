#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

using testing::fileContents;
using testing::writeFile;

TEST(AutostartLoginItem, ExecQuotesThePathByTheDesktopEntryRules) {
    struct Case {
        std::string program;
        std::string exec;
    };
    const Case cases[] = {
        {"/opt/Brindlex.app/Contents/MacOS/Brindlex",
         R"("/opt/Brindlex.app/Contents/MacOS/Brindlex")"},
        {"/home/ada/My Apps/Brindlex", R"("/home/ada/My Apps/Brindlex")"},
        // Quoting escapes ", `, $ and \ with a backslash; the string escapes then double every
        // backslash.
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        // GIO looks for the program before it undoes "%%": env is the program it finds.
        {"/100%u", R"(env "/100%%u")"},
        {"/a\nb\tc", R"("/a\nb\tc")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecValue(c.program), c.exec) << c.program;
    }
}

class AutostartLoginItemTest : public ::testing::Test {
  protected:
    TemporaryFolder config_;
    ScopedEnvironment xdg_{"XDG_CONFIG_HOME", config_.path().string()};
    fs::path entry_ = config_.path() / "autostart" / "org.brindlex.Brindlex.desktop";
    AutostartLoginItem item_{"/opt/Brindlex.app/Contents/MacOS/Brindlex"};
};

TEST_F(AutostartLoginItemTest, EnablingWritesTheEntryAndDisablingRemovesIt) {
    ASSERT_EQ(AutostartLoginItem::entryFile(), entry_);
    EXPECT_FALSE(item_.enabled());

    ASSERT_TRUE(item_.setEnabled(true));
    EXPECT_TRUE(item_.enabled());
    EXPECT_EQ(fileContents(entry_),
              "[Desktop Entry]\nType=Application\nName=Brindlex\n"
              "Exec=\"/opt/Brindlex.app/Contents/MacOS/Brindlex\"\n");
    const std::vector<fs::path> files(fs::directory_iterator(entry_.parent_path()), {});
    EXPECT_EQ(files, std::vector{entry_}) << "a temporary file left behind";

    ASSERT_TRUE(item_.setEnabled(false));
    EXPECT_FALSE(item_.enabled());
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_TRUE(item_.setEnabled(false));  // nothing left to remove
}

TEST_F(AutostartLoginItemTest, AHiddenEntryIsOffAndEnablingRewritesIt) {
    struct Case {
        std::string entry;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=brindlex\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=brindlex\n[Desktop Action quit]\nHidden=true\n", true},
        {"", true},
    };
    for (const auto& c : cases) {
        writeFile(entry_, c.entry);
        EXPECT_EQ(item_.enabled(), c.enabled) << c.entry;
    }
    ASSERT_TRUE(item_.setEnabled(true));
    EXPECT_TRUE(item_.enabled());
}

// Any program of the user's can put a FIFO in the entry's place: reading whether the app starts
// at login (at every start of the app) must not wait for a writer.
TEST_F(AutostartLoginItemTest, AFifoInTheEntrysPlaceIsOffAndEnablingReplacesIt) {
    fs::create_directories(entry_.parent_path());
    ASSERT_EQ(::mkfifo(entry_.c_str(), 0600), 0);
    bool enabled = true;
    EXPECT_TRUE(testing::endsWithoutWaitingOn({entry_}, [&] { enabled = item_.enabled(); }));
    EXPECT_FALSE(enabled);

    ASSERT_TRUE(item_.setEnabled(true));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry_)));
    EXPECT_TRUE(item_.enabled());
}

// Someone who could plant a link in the autostart folder, at the entry's name or at a name a
// writer might use for the new entry, must not get the link's target written: the entry becomes a
// file of its own.
TEST_F(AutostartLoginItemTest, EnablingWritesThroughNoLinkPlantedInTheFolder) {
    const fs::path elsewhere = config_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        fs::path link;
        bool targetExists;
    };
    const Case cases[] = {
        {entry_.string() + ".partial", true},
        {entry_.string() + ".partial", false},
        {entry_.string() + ".tmp", true},
        {entry_, true},
        {entry_, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(entry_.parent_path());
        fs::create_directories(entry_.parent_path());
        const fs::path target = elsewhere / "target";
        fs::remove(target);
        if (c.targetExists) {
            writeFile(target, "the target's own text");
        }
        fs::create_symlink(target, c.link);

        ASSERT_TRUE(item_.setEnabled(true)) << c.link;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry_))) << c.link;
        EXPECT_EQ(fileContents(entry_),
                  AutostartLoginItem::entryText("/opt/Brindlex.app/Contents/MacOS/Brindlex"))
            << c.link;
        if (c.targetExists) {
            EXPECT_EQ(fileContents(target), "the target's own text") << c.link;
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.link;
        }
    }
}

TEST_F(AutostartLoginItemTest, AFolderThatCannotBeWrittenRefusesAndChangesNothing) {
    writeFile(config_.path() / "autostart", "a file where the folder should be");
    EXPECT_FALSE(item_.setEnabled(true));
    EXPECT_FALSE(item_.enabled());
}

TEST(AutostartLoginItemWithoutHome, IsOffAndRefusesEveryChange) {
    const ScopedEnvironment home("HOME", std::nullopt);
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", std::nullopt);
    AutostartLoginItem item("/opt/Brindlex.app/Contents/MacOS/Brindlex");
    EXPECT_EQ(AutostartLoginItem::entryFile(), std::nullopt);
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_FALSE(item.setEnabled(false));
}

}  // namespace
}  // namespace brindlex
