// The application menu's entry: its text as the desktop's own validator reads it, the program its
// Exec starts whatever the path holds, its refresh at every start, and the system entry of a
// package that takes its place.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <brindlex/autostart/application_entry.hpp>
#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

using testing::fileContents;
using testing::writeFile;

// Paths a bundle may be moved to: each character the Exec key's quoting or escapes treat apart.
const std::vector<std::string> awkwardPaths = {
    "/opt/Brindlex.app/Contents/MacOS/brindlex",
    "/home/ada/My Apps/Brindlex.app/Contents/MacOS/brindlex",
    "/home/ada/100%u done/brindlex",
    R"(/home/ada/50% "off"/brindlex)",
    R"(/home/ada/"quoted"/brindlex)",
    "/home/ada/`back`/brindlex",
    "/home/ada/$HOME/brindlex",
    R"(/home/ada/back\slash/brindlex)",
    "/home/ada/semi;colon 'single'/brindlex",
};

// Checks the round trip: desktopExecProgram has to undo what desktopExecValue writes. For
// "/home/ada/100%u done/brindlex" the value is env "/home/ada/100%%u done/brindlex", so the reader
// must step over env, take off the quotes and turn "%%" back into "%".
TEST(ApplicationEntry, ExecStartsTheSameProgramWhateverThePathHolds) {
    for (const std::string& path : awkwardPaths) {
        EXPECT_EQ(desktopExecProgram(desktopExecValue(path)), path) << path;
    }
    // Entries of packages, as they are written by hand.
    struct Case {
        std::string exec;
        // None where no program can be read from the value, as with a quote that is never closed.
        std::optional<std::string> program;
    };
    // Only the program counts: field codes and options after it are dropped, and after env so are
    // the NAME=value words, so the last case gives /usr/bin/brindlex. Inside quotes "\s" is a
    // blank that belongs to the path.
    const Case cases[] = {
        {"brindlex %U", "brindlex"},
        {"/usr/bin/brindlex --start", "/usr/bin/brindlex"},
        {R"("/opt/my\sapps/brindlex" %f)", "/opt/my apps/brindlex"},
        // An escaped space outside quotes still ends the word.
        {R"(/opt/a\sb)", "/opt/a"},
        {R"("/opt/unclosed)", std::nullopt},
        {"env GDK_BACKEND=x11 LANG=C /usr/bin/brindlex %U", "/usr/bin/brindlex"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecProgram(c.exec), c.program) << c.exec;
    }
}

TEST(ApplicationEntry, TheDesktopsValidatorAcceptsTheEntryForEveryPath) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) {
        GTEST_SKIP()
            << "needs desktop-file-validate (desktop-file-utils; scripts/setup installs it)";
    }
    const TemporaryFolder folder;
    // The validator also judges the file's name and refuses one without the ".desktop" ending.
    const fs::path file = folder.path() / "org.brindlex.Brindlex.desktop";
    for (const std::string& path : awkwardPaths) {
        writeFile(file, ApplicationEntry::entryText(path));
        QProcess validate;
        // A warning leaves the exit code at 0, so the output must be empty too, whichever stream
        // the tool writes to.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {QString::fromStdString(file.string())});
        // The exit code means something only once the process has ended; a validator that could
        // not be started fails here as well.
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << path;
        EXPECT_EQ(validate.readAll().toStdString(), "") << path;
    }
    // Keys the menu needs but the validator does not ask for. The leading line break ties each
    // match to the start of a line, so "GenericName=Brindlex" could not pass for "Name=Brindlex".
    // The last two stop at the "=", which leaves their values free.
    const std::string text = ApplicationEntry::entryText(awkwardPaths[0]);
    for (const char* line :
         {"\nName=Brindlex\n", "\nIcon=org.brindlex.Brindlex\n", "\nStartupWMClass=Brindlex\n",
          "\nStartupNotify=true\n", "\nGenericName=", "\nCategories="}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// GIO, which the desktop's menus and session start entries with, reads both entries and starts the
// program from them, wherever the bundle lies.
TEST(ApplicationEntry, GioStartsTheProgramOfBothEntriesWhateverThePathHolds) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) {
        GTEST_SKIP() << "needs gio (libglib2.0-bin; scripts/setup installs it)";
    }
    const TemporaryFolder folder;
    const fs::path started = folder.path() / "started";
    // The script below learns from this variable where to report. It reaches the script by
    // inheritance, from this process through gio, so it must be set before gio starts.
    const ScopedEnvironment marker("BRINDLEX_TEST_STARTED", started.string());
    struct Case {
        const char* entry;
        std::string (*text)(const std::string& executable);
    };
    // Both texts are called through one plain function pointer type, which a lambda without
    // captures converts to.
    const Case cases[] = {
        {"menu",
         [](const std::string& executable) { return ApplicationEntry::entryText(executable); }},
        {"autostart", &AutostartLoginItem::entryText},
    };
    for (const std::string& path : awkwardPaths) {
        // Joined as strings on purpose: each path is absolute, and the "/" of fs::path would drop
        // the temporary folder and leave "/opt/..." itself.
        const fs::path program = folder.path().string() + path;
        // The program reports the path it was started by. It writes to a second name and then
        // renames, so the marker shows up only with its full text and the polling below cannot
        // read half of it.
        writeFile(program,
                  "#!/bin/sh\nprintf '%s' \"$0\" > \"$BRINDLEX_TEST_STARTED.new\"\n"
                  "mv \"$BRINDLEX_TEST_STARTED.new\" \"$BRINDLEX_TEST_STARTED\"\n");
        fs::permissions(program, fs::perms::owner_all);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.entry) + " " + path);
            // Both entries start the same program, so a marker left by the menu entry would let
            // the autostart entry pass without starting anything.
            fs::remove(started);
            const fs::path file = folder.path() / "org.brindlex.Brindlex.desktop";
            writeFile(file, c.text(program.string()));
            QProcess launch;
            launch.setProcessChannelMode(QProcess::MergedChannels);
            launch.start(gio, {"launch", QString::fromStdString(file.string())});
            ASSERT_TRUE(launch.waitForFinished(10000));
            EXPECT_EQ(launch.exitCode(), 0) << launch.readAll().toStdString();
            // gio may return before the program has run. Up to 1000 waits of 10 ms give it about
            // 10 seconds.
            for (int waited = 0; waited < 1000 && !fs::exists(started); ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // With no marker the comparison is against an empty text, which fails with the
            // expected path in the message.
            EXPECT_EQ(fs::exists(started) ? fileContents(started) : "", program.string());
        }
    }
}

// The user's data folder, an empty set of system folders, and the program that runs.
class ApplicationEntryTest : public ::testing::Test {
  protected:
    // Runs after all members below are set up, so program_ is already a full path. The file must
    // be executable to be found through a link on PATH.
    ApplicationEntryTest() {
        writeFile(program_, "#!/bin/sh\n");
        fs::permissions(program_, fs::perms::owner_all);
    }

    // The icon names are relative to the data folder's "icons", so "hicolor/256x256/apps/..." is
    // looked for as icons_ / "256x256" / "apps".
    ApplicationEntry entry(const fs::path& program) const {
        return ApplicationEntry(program,
                                {{"hicolor/scalable/apps/org.brindlex.Brindlex.svg", "<svg/>"},
                                 {"hicolor/256x256/apps/org.brindlex.Brindlex.png", "PNG"}});
    }

    // Must stay the first member: the ones below build their values from its path, and as members
    // are destroyed in reverse order, the folder outlives them.
    TemporaryFolder folder_;
    ScopedEnvironment data_{"XDG_DATA_HOME", (folder_.path() / "data").string()};
    ScopedEnvironment system_{"XDG_DATA_DIRS", (folder_.path() / "system").string()};
    // Names one folder that does not exist until a test makes it, so a brindlex installed on this
    // computer is not found.
    ScopedEnvironment path_{"PATH", (folder_.path() / "bin").string()};
    fs::path entryFile_ =
        folder_.path() / "data" / "applications" / "org.brindlex.Brindlex.desktop";
    fs::path icons_ = folder_.path() / "data" / "icons" / "hicolor";
    fs::path program_ =
        folder_.path() / "My Apps" / "Brindlex.app" / "Contents" / "MacOS" / "brindlex";
};

TEST_F(ApplicationEntryTest, EachStartPointsTheEntryAtTheProgramThatRuns) {
    ASSERT_EQ(ApplicationEntry::entryFile(), entryFile_);
    // refresh returns an error code, so false means that it succeeded.
    ASSERT_FALSE(entry(program_).refresh());
    EXPECT_EQ(fileContents(entryFile_), ApplicationEntry::entryText(program_));
    EXPECT_EQ(fileContents(icons_ / "scalable" / "apps" / "org.brindlex.Brindlex.svg"), "<svg/>");
    EXPECT_EQ(fileContents(icons_ / "256x256" / "apps" / "org.brindlex.Brindlex.png"), "PNG");

    // The bundle was moved: the next start names the new place.
    const fs::path moved = folder_.path() / "moved" / "brindlex";
    // No file lies at the new place: the entry takes the path it is given, whether or not a
    // program is there.
    ASSERT_FALSE(entry(moved).refresh());
    EXPECT_EQ(fileContents(entryFile_), ApplicationEntry::entryText(moved));
    const std::vector<fs::path> files(fs::directory_iterator(entryFile_.parent_path()), {});
    EXPECT_EQ(files, std::vector{entryFile_}) << "a temporary file left behind";
}

// A visible system entry whose main Exec starts this very program keeps both the user's entry and
// the icons from being written. Any other system entry changes nothing.
TEST_F(ApplicationEntryTest, APackagesEntryForTheSameProgramTakesItsPlace) {
    fs::create_directories(folder_.path() / "bin");
    // "Exec=brindlex" thus leads to program_ only when the name is looked up on PATH and the link
    // is followed.
    fs::create_symlink(program_, folder_.path() / "bin" / "brindlex");
    const fs::path applications = folder_.path() / "system" / "applications";
    struct Case {
        const char* what;
        fs::path file;
        std::string text;
        bool written;
    };
    const Case cases[] = {
        {"by its path", applications / "brindlex.desktop",
         "[Desktop Entry]\nType=Application\nName=B\nExec=\"" + program_.string() + "\" %U\n",
         false},
        {"by its name on PATH, in a vendor folder", applications / "vendor" / "b.desktop",
         "[Desktop Entry]\nName=B\nExec=brindlex\n", false},
        {"hidden", applications / "brindlex.desktop",
         "[Desktop Entry]\nExec=\"" + program_.string() + "\"\nHidden=true\n", true},
        {"another program", applications / "brindlex.desktop",
         "[Desktop Entry]\nExec=/usr/bin/true\n", true},
        {"only in an action", applications / "brindlex.desktop",
         "[Desktop Entry]\nExec=/usr/bin/true\n[Desktop Action new]\nExec=brindlex\n", true},
    };
    for (const auto& c : cases) {
        // Each case starts from nothing. The vendor entry of the second case would otherwise still
        // suppress the third, and files written by the third would make the fourth pass by
        // themselves.
        fs::remove_all(folder_.path() / "system");
        fs::remove_all(folder_.path() / "data");
        writeFile(c.file, c.text);
        EXPECT_EQ(ApplicationEntry::systemEntryFor(program_).has_value(), !c.written) << c.what;
        ASSERT_FALSE(entry(program_).refresh()) << c.what;
        EXPECT_EQ(fs::exists(entryFile_), c.written) << c.what;
        EXPECT_EQ(fs::exists(icons_), c.written) << c.what;
    }
}

// FIFOs that a program of the user's put in the place of the app's own entry, of its icons and of
// a package's entry: reading them held the start in open(), before any window showed.
TEST_F(ApplicationEntryTest, FifosInThePlaceOfEntriesAndIconsHoldNothingAndGiveWay) {
    const fs::path svg = icons_ / "scalable" / "apps" / "org.brindlex.Brindlex.svg";
    const fs::path packaged = folder_.path() / "system" / "applications" / "brindlex.desktop";
    const std::vector<fs::path> fifos = {entryFile_, svg, packaged};
    for (const auto& fifo : fifos) {
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    std::optional<fs::path> system;
    std::error_code error;
    EXPECT_TRUE(testing::endsWithoutWaitingOn(fifos, [&] {
        system = ApplicationEntry::systemEntryFor(program_);
        error = entry(program_).refresh();
    }));
    // The FIFO in the package's place counts as no entry, so refresh goes on to write the user's
    // own.
    EXPECT_EQ(system, std::nullopt);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(fileContents(entryFile_), ApplicationEntry::entryText(program_));
    EXPECT_EQ(fileContents(svg), "<svg/>");
}

// By the XDG rules the data folder falls back to one under HOME, so both variables must be unset
// to leave none.
TEST(ApplicationEntryWithoutHome, WritesNothingAndSaysSo) {
    const ScopedEnvironment home("HOME", std::nullopt);
    const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(ApplicationEntry::entryFile(), std::nullopt);
    EXPECT_TRUE(ApplicationEntry("/opt/brindlex", {}).refresh());
}

}  // namespace
}  // namespace brindlex
