// The desktop entries and icon themes of the tests' own, read through GIO.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

class GioWorkspaceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::FixtureDesktop::instance(); }

    static std::string url(const std::string& id) {
        return "file://" + (desktop().folder / "applications" / (id + ".desktop")).string();
    }
    static const testing::FixtureDesktop& desktop() { return testing::FixtureDesktop::instance(); }

    GioWorkspace workspace_{"Fixture", systemClock()};
};

TEST_F(GioWorkspaceTest, FindsInstalledEntriesByTheirIdAlone) {
    struct Case {
        std::string id;
        bool found;
    };
    const Case cases[] = {
        {"org.example.Notes", true},
        {"org.example.Unnamed", true},
        {"org.example.Removed", false},  // its TryExec is not there
        {"org.example.Missing", false},
        {"org.example.Notes.desktop", false},
        {"", false},
        {"../applications/org.example.Notes", false},
        {"applications/org.example.Notes", false},
        {(desktop().folder / "applications" / "org.example.Notes").string(), false},
        {std::string("org.example.Notes\0.x", 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(workspace_.urlForApplication(c.id),
                  c.found ? std::optional(url(c.id)) : std::nullopt);
    }
}

TEST_F(GioWorkspaceTest, NamesAnApplicationByItsEntrysNameInTheUsersLanguage) {
    {
        testing::ScopedEnvironment language("LANGUAGE", "en");
        EXPECT_EQ(workspace_.displayName(url("org.example.Notes")), "Notes.app Viewer.app");
    }
    {
        testing::ScopedEnvironment language("LANGUAGE", "de_DE:de");
        EXPECT_EQ(workspace_.displayName(url("org.example.Notes")), "Notizen");
    }
    // The entry's file name, for an entry without a Name and for a URL that is no entry.
    EXPECT_EQ(workspace_.displayName(url("org.example.Unnamed")), "org.example.Unnamed");
    EXPECT_EQ(workspace_.displayName("file:///nonexistent/org.example.Gone.desktop"),
              "org.example.Gone");

    EXPECT_EQ(withoutAppExtensions("Notes.app Viewer.app"), "Notes Viewer");
    EXPECT_EQ(withoutAppExtensions(".app.app"), "");
    EXPECT_EQ(withoutAppExtensions("Mapper.appx"), "Mapperx");
}

TEST_F(GioWorkspaceTest, FindsTheIconInTheCurrentThemeItsParentsThenThePictures) {
    struct Case {
        const char* theme;
        std::string id;
        int pixels;
        std::optional<std::filesystem::path> file;  // inside the fixture's folder
    };
    const Case cases[] = {
        // The current theme's scalable picture fits 80 pixels; hicolor's 48 would not.
        {"Fixture", "org.example.Notes", 80, "icons/Fixture/scalable/apps/notes.svg"},
        // The first theme that has the icon in any size wins over a later one's exact size.
        {"Fixture", "org.example.Both", 80, "icons/Fixture/64x64/apps/both.png"},
        // Named with its extension; the nearest size, then the exact one.
        {"Fixture", "org.example.Viewer", 80, "icons/hicolor/48x48/apps/viewer.png"},
        {"Fixture", "org.example.Viewer", 256, "icons/hicolor/256x256/apps/viewer.png"},
        {"Fixture", "org.example.Legacy", 80, "pixmaps/legacy.xpm"},
        {"Fixture", "org.example.Unnamed", 80, std::nullopt},
        {"Fixture", "org.example.NoIcon", 80, std::nullopt},
        {"Fixture", "org.example.Missing", 80, std::nullopt},
        // Without the theme, hicolor alone.
        {"Nonexistent", "org.example.Notes", 80, "icons/hicolor/48x48/apps/notes.png"},
        {"hicolor", "org.example.Both", 80, "icons/hicolor/scalable/apps/both.svg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme + (" " + c.id));
        const GioWorkspace workspace(c.theme, systemClock());
        const auto file = workspace.iconFile(url(c.id), c.pixels);
        if (c.file) {
            EXPECT_EQ(file, (desktop().folder / *c.file).string());
        } else {
            EXPECT_EQ(file, std::nullopt);
        }
    }
    EXPECT_EQ(workspace_.iconFile(url("org.example.Absolute"), 80),
              desktop().absoluteIcon.string());
}

TEST_F(GioWorkspaceTest, FindsAnIconInstalledAfterAnEarlierLookupOnceFiveSecondsHavePassed) {
    FakeClock clock;
    const GioWorkspace workspace("Fixture", clock);
    const auto unnamed = url("org.example.Unnamed");
    EXPECT_EQ(workspace.iconFile(unnamed, 80), std::nullopt);
    const auto late =
        desktop().folder / "icons" / "hicolor" / "48x48" / "apps" / "no-such-icon.png";
    std::filesystem::copy(desktop().absoluteIcon, late);
    clock.advance(4s);
    EXPECT_EQ(workspace.iconFile(unnamed, 80), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(workspace.iconFile(unnamed, 80), late.string());
    std::filesystem::remove(late);
    clock.advance(5s);
    EXPECT_EQ(workspace.iconFile(unnamed, 80), std::nullopt);
}

TEST_F(GioWorkspaceTest, TakesTheIdOfAChosenApplicationEntryFromItsPlaceInTheFolders) {
    // The applications folder reached through a link, as a file dialog may give it.
    const testing::TemporaryFolder links;
    std::filesystem::create_directory_symlink(desktop().folder / "applications",
                                              links.path() / "linked");
    const auto file = [](const std::filesystem::path& path) { return "file://" + path.string(); };
    const auto inFixture = [&](const std::string& path) { return file(desktop().folder / path); };
    struct Case {
        std::string url;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {url("org.example.Notes"), "org.example.Notes"},
        {inFixture("applications/./example/../org.example.Viewer.desktop"), "org.example.Viewer"},
        // A subfolder's name joins the id with "-".
        {inFixture("applications/example/org.example.Nested.desktop"),
         "example-org.example.Nested"},
        {file(links.path() / "linked" / "org.example.Notes.desktop"), "org.example.Notes"},
        // Not an application: a link entry, an entry whose TryExec is not there, a theme's
        // description, a folder, a file outside the applications folders, no file URL.
        {url("org.example.Link"), std::nullopt},
        {url("org.example.Removed"), std::nullopt},
        {url("org.example.Missing"), std::nullopt},
        {inFixture("icons/hicolor/index.theme"), std::nullopt},
        {inFixture("applications"), std::nullopt},
        {inFixture("elsewhere/org.example.Stray.desktop"), std::nullopt},
        {"https://example.org/applications/org.example.Notes.desktop", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(workspace_.bundleIdentifier(c.url), c.id);
    }
    // The id finds the entry again.
    EXPECT_EQ(workspace_.urlForApplication("example-org.example.Nested"),
              inFixture("applications/example/org.example.Nested.desktop"));
    EXPECT_EQ(applicationFolders(),
              (std::vector<std::string>{
                  (std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications").string(),
                  (desktop().folder / "applications").string()}));
}

// Any program of the user's can put FIFOs in its own folders: where an entry, an icon theme's
// index or the list of default applications would be. None is waited on; each counts as no
// file, so an entry of the system's folders under the same name is found past it.
TEST_F(GioWorkspaceTest, FifosInThePlaceOfEntriesAndIndexesAreNeverWaitedOn) {
    const std::filesystem::path own = std::getenv("XDG_DATA_HOME");
    const std::vector<std::filesystem::path> fifos = {
        own / "applications" / "org.example.Notes.desktop",
        own / "applications" / "org.example.Fifo.desktop",
        own / "applications" / "mimeapps.list",
        own / "icons" / "Fixture" / "index.theme",
        own / "icons" / "Fifo" / "index.theme",
    };
    for (const auto& fifo : fifos) {
        std::filesystem::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    const std::string fifo = "file://" + fifos[1].string();
    const GioWorkspace fifoTheme("Fifo", systemClock());
    std::optional<std::string> notes, missing, notesIcon, fifoIcon, fifoThemeIcon, fifoId;
    std::string fifoName;
    EXPECT_TRUE(testing::endsWithoutWaitingOn(fifos, [&] {
        notes = workspace_.urlForApplication("org.example.Notes");
        missing = workspace_.urlForApplication("org.example.Fifo");
        fifoName = workspace_.displayName(fifo);
        fifoIcon = workspace_.iconFile(fifo, 80);
        notesIcon = workspace_.iconFile(url("org.example.Notes"), 80);
        fifoThemeIcon = fifoTheme.iconFile(url("org.example.Notes"), 80);
        fifoId = workspace_.bundleIdentifier(fifo);
        workspace_.openApplication(fifo);
        workspace_.openApplication(url("org.example.Touch"));
    }));
    EXPECT_EQ(notes, url("org.example.Notes"));
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(fifoName, "org.example.Fifo");
    EXPECT_EQ(fifoIcon, std::nullopt);
    EXPECT_EQ(notesIcon, (desktop().folder / "icons/Fixture/scalable/apps/notes.svg").string());
    EXPECT_EQ(fifoThemeIcon, (desktop().folder / "icons/hicolor/48x48/apps/notes.png").string());
    EXPECT_EQ(fifoId, std::nullopt);
    for (const auto& fifo : fifos) {
        std::filesystem::remove(fifo);
    }
}

TEST_F(GioWorkspaceTest, StartsTheEntrysCommandWithoutAShell) {
    workspace_.openApplication("file:///nonexistent/org.example.Gone.desktop");
    workspace_.openApplication(url("org.example.Touch"));
    // The whole name, ";" and all: no shell split it.
    for (int i = 0; i < 500 && !std::filesystem::exists(desktop().touched); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::filesystem::exists(desktop().touched));
}

// An entry's Path is the folder its command starts in, whatever the folder's name holds.
TEST_F(GioWorkspaceTest, StartsTheEntrysCommandInItsFolder) {
    const testing::TemporaryFolder root;
    const auto folder = root.path() / "a \"100%\" $HOME `x` \\ folder";
    std::filesystem::create_directory(folder);
    const std::filesystem::path entry =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / "in-folder.desktop";
    std::string path;
    for (const char c : folder.string()) {
        path += c == '\\' ? std::string("\\\\") : std::string(1, c);  // the string escape
    }
    testing::writeFile(entry, "[Desktop Entry]\nType=Application\nName=In Folder\nPath=" + path +
                                  "\nExec=/usr/bin/touch started-here\n");
    workspace_.openApplication("file://" + entry.string());
    EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(folder / "started-here"); }));
    std::filesystem::remove(entry);
}

}  // namespace
}  // namespace brindlex
