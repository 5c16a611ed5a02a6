// The "App Launcher" window as a person uses it, over user defaults in memory, a workspace of
// made-up applications with the test data's icons, and a chooser that answers as told.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <brindlex/controller-doubles/fake_launcher_apps.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/editor-widgets/launcher_settings_window.hpp>
#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <vesk_test_data.hpp>

#include "window_fixture.hpp"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

std::string urlOf(const std::string& id) {
    return "file:///usr/share/applications/" + id + ".desktop";
}

std::string icon(const char* file) {
    return (std::filesystem::path(VESK_TEST_DATA_DIR) / "desktop" / "icons" / file).string();
}

using Applications = std::map<std::string, FakeWorkspace::Application, std::less<>>;

// What a desktop might have: names with and without icons of each kind the themes hold.
Applications installed() {
    const std::optional<std::string> none;
    const std::pair<const char*, FakeWorkspace::Application> apps[] = {
        {"org.gnome.Calculator", {"", "Calculator", icon("hicolor/256x256/apps/viewer.png")}},
        {"org.gnome.TextEditor", {"", "Text Editor", icon("Fixture/scalable/apps/notes.svg")}},
        {"org.gnome.Nautilus", {"", "Files", icon("Fixture/64x64/apps/both.png")}},
        {"org.gnome.Terminal", {"", "Terminal", icon("hicolor/scalable/apps/both.svg")}},
        {"firefox-esr", {"", "Firefox ESR", icon("hicolor/48x48/apps/notes.png")}},
        // An icon that is no picture, and one too large to be an icon: the name alone.
        {"org.example.Broken", {"", "Broken Icon", icon("hicolor/48x48/apps/broken.png")}},
        {"org.example.Huge", {"", "Huge Icon", icon("hicolor/256x256/apps/huge.png")}},
        {"org.example.NoIcon", {"", "No Icon", none}},
        {"org.example.Long",
         {"", "An Application Whose Name Runs On Far Beyond The Width Of Its Row", none}},
    };
    Applications applications;
    for (auto [id, application] : apps) {
        application.url = urlOf(id);
        applications.emplace(id, application);
    }
    for (int number = 1; number <= 30; ++number) {
        const std::string id = "org.example.App" + std::to_string(number);
        applications.emplace(id,
                             FakeWorkspace::Application{urlOf(id), "App " + std::to_string(number),
                                                        icon("hicolor/48x48/apps/viewer.png")});
    }
    return applications;
}

std::string app(int number) {
    return "org.example.App" + std::to_string(number);
}

Strings apps(int first, int last) {
    Strings ids;
    for (int number = first; number <= last; ++number) {
        ids.push_back(app(number));
    }
    return ids;
}

class LauncherWindowTest : public ::testing::Test {
  protected:
    void TearDown() override { delete window_; }

    LauncherSettingsWindow& open(const Strings& stored) {
        defaults_.set("launcherApps", stored);
        window_ = new LauncherSettingsWindow({launcher_, settings_, *workspace_,
                                              [this] {
                                                  ++asked_;
                                                  return chosen_;
                                              }},
                                             *pictures_);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
        // The rows made when it came on screen are laid out.
        QApplication::processEvents();
        return *window_;
    }

    // The rows shown, in order: each one's text.
    Strings rows() const {
        Strings texts;
        for (QWidget* row : window_->findChildren<QWidget*>("app")) {
            if (!row->isVisible()) {
                continue;
            }
            for (QWidget* part : row->findChildren<QWidget*>()) {
                if (const QString name = nameOf(part); !name.isEmpty() && name != "Remove") {
                    texts.push_back(name.toStdString());
                }
            }
        }
        return texts;
    }

    // The row showing the text.
    QWidget* row(const QString& text) const {
        for (QWidget* row : window_->findChildren<QWidget*>("app")) {
            if (row->isVisible() && !visibleNamed(*row, text).empty()) {
                return row;
            }
        }
        return nullptr;
    }

    void removeRow(const QString& text) {
        QWidget* shown = row(text);
        ASSERT_NE(shown, nullptr) << text.toStdString();
        window_->findChild<QScrollArea*>()->ensureWidgetVisible(shown);
        click(the<QPushButton>(*shown, "Remove"));
    }

    QPushButton* addButton() const { return the<QPushButton>(*window_, "Add App\u2026"); }

    // The icon of the row showing the text, or null when it has none.
    QLabel* iconOf(const QString& text) const {
        QWidget* shown = row(text);
        const auto labels = shown != nullptr ? shown->findChildren<QLabel*>() : QList<QLabel*>();
        return labels.empty() ? nullptr : labels.front();
    }

    // Serves the main thread until that many rows show an icon, which the picture reader draws
    // meanwhile; whether they came.
    bool iconsShown(int count) const {
        return testing::waitFor([&] {
            int shown = 0;
            for (QWidget* row : window_->findChildren<QWidget*>("app")) {
                const auto labels = row->findChildren<QLabel*>();
                shown += !labels.empty() && !labels.front()->pixmap().isNull() ? 1 : 0;
            }
            return shown >= count;
        });
    }

    FakeLauncherApps launcher_;
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    std::unique_ptr<FakeWorkspace> workspace_ = std::make_unique<FakeWorkspace>(installed());
    PictureReader* pictures_ = &sharedPictureReader();
    std::optional<Strings> chosen_;
    int asked_ = 0;
    LauncherSettingsWindow* window_ = nullptr;
};

// The names of the numbered apps.
Strings texts(const Strings& ids) {
    Strings result;
    for (const auto& id : ids) {
        result.push_back("App " + id.substr(15));
    }
    return result;
}

TEST_F(LauncherWindowTest, RemoveAndAddGoThroughTheButtonsAndReachTheLauncher) {
    // 24 entries, one of them twice.
    Strings stored = apps(1, 23);
    stored.push_back(app(1));
    open(stored);
    ASSERT_NE(addButton(), nullptr);
    EXPECT_EQ(rows().size(), 24);
    EXPECT_FALSE(addButton()->isEnabled());

    removeRow("App 1");
    EXPECT_EQ(rows(), texts(apps(2, 23)));  // both copies
    EXPECT_TRUE(addButton()->isEnabled());
    EXPECT_EQ(launcher_.given, std::vector<Strings>{apps(2, 23)});

    // Two fit of the three; a file that is no application entry is skipped.
    chosen_ =
        Strings{"file:///home/user/notes.txt", urlOf(app(26)), urlOf(app(25)), urlOf(app(24))};
    click(addButton());
    Strings expected = apps(2, 23);
    expected.insert(expected.end(), {app(26), app(25)});
    EXPECT_EQ(rows(), texts(expected));
    EXPECT_FALSE(addButton()->isEnabled());
    ASSERT_EQ(launcher_.given.size(), 2);
    EXPECT_EQ(launcher_.given.back(), expected);
    EXPECT_EQ(asked_, 1);
}

TEST_F(LauncherWindowTest, ShowsAStoredListOfMoreThan24WholeWithAddDisabled) {
    open(apps(1, 26));
    EXPECT_EQ(rows(), texts(apps(1, 26)));
    EXPECT_FALSE(addButton()->isEnabled());
    click(addButton());
    EXPECT_EQ(asked_, 0);

    removeRow("App 26");
    EXPECT_EQ(launcher_.given, std::vector<Strings>{apps(1, 25)});
    EXPECT_FALSE(addButton()->isEnabled());
}

TEST_F(LauncherWindowTest, ShowsEachAppByIconAndNameOrByItsIdentifier) {
    LauncherSettingsWindow& window = open(
        {"org.gnome.Calculator", "com.example.Gone", "org.example.Broken", "org.example.Long"});
    EXPECT_EQ(rows(), (Strings{"Calculator", "com.example.Gone", "Broken Icon",
                               "An Application Whose Name Runs On Far Beyond The Width Of "
                               "Its Row"}));
    EXPECT_EQ(window.width(), 420);
    EXPECT_EQ(window.windowTitle(), "App Launcher");

    // The installed app's icon is drawn at 22 points; the unknown one has no icon at all; an icon
    // file that is no picture leaves its place empty, so that the names line up.
    ASSERT_TRUE(iconsShown(1));
    QLabel* calculator = iconOf("Calculator");
    ASSERT_NE(calculator, nullptr);
    EXPECT_EQ(calculator->size(), QSize(22, 22));
    EXPECT_NE(colourAt(window, calculator, {11, 11}), colourAt(window, row("Calculator"), {1, 1}));
    EXPECT_EQ(iconOf("com.example.Gone"), nullptr);
    ASSERT_NE(iconOf("Broken Icon"), nullptr);
    EXPECT_TRUE(iconOf("Broken Icon")->pixmap().isNull());

    // The long name stays on its line and leaves room for Remove.
    QWidget* longRow = row("An Application Whose Name Runs On Far Beyond The Width Of Its Row");
    QPushButton* remove = the<QPushButton>(*longRow, "Remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_LE(remove->geometry().right(), longRow->width());
    EXPECT_EQ(remove->accessibleDescription(),
              "Removes An Application Whose Name Runs On Far Beyond The Width Of Its Row from "
              "the list");

    // The description is shown whole above a list of at least 200 points.
    auto* description = the<QLabel>(
        window,
        "The App Launcher tile on your phone can open these apps. The phone can only choose from "
        "this list.");
    ASSERT_NE(description, nullptr);
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_GE(window.findChild<QScrollArea*>()->parentWidget()->height(), 200);
}

TEST_F(LauncherWindowTest, Screenshots) {
    open({});
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(addButton()->isEnabled());
    saveScreenshot(*window_, "launcher_window_empty");
    delete window_;

    Strings full{"org.gnome.Calculator", "org.gnome.TextEditor", "org.gnome.Nautilus",
                 "org.gnome.Terminal",   "firefox-esr",          "com.example.Gone",
                 "org.example.Long",     "org.example.NoIcon",   "org.example.Broken",
                 "org.example.Huge"};
    const Strings more = apps(1, 24 - static_cast<int>(full.size()));
    full.insert(full.end(), more.begin(), more.end());
    open(full);
    EXPECT_EQ(rows().size(), 24);
    EXPECT_FALSE(addButton()->isEnabled());
    // All but those of the rows without a name, without an icon, and with an icon file that is no
    // picture or too large for one.
    EXPECT_TRUE(iconsShown(19));
    saveScreenshot(*window_, "launcher_window_full");
    // Further down: the rows without an icon, by identifier and with a name too long.
    window_->findChild<QScrollArea*>()->verticalScrollBar()->setValue(row("Firefox ESR")->y());
    saveScreenshot(*window_, "launcher_window_full_scrolled");
}

// An icon file that the picture reader takes its whole deadline over (20,000 scans over a JPEG's
// every block) holds up neither the window nor the other icons: the main thread goes on, and the
// reader is ended at its deadline.
TEST_F(LauncherWindowTest, DrawsTheIconsAwayFromTheMainThread) {
    testing::TemporaryFolder folder;
    const auto slow = folder.path() / "slow.jpg";
    testing::writeFile(slow, progressiveJpeg({4096, 4096}, 1, 20000).toStdString());
    workspace_ = std::make_unique<FakeWorkspace>(Applications{
        {"org.example.Slow", {urlOf("org.example.Slow"), "Slow", slow.string()}},
        {"org.gnome.Calculator",
         {urlOf("org.gnome.Calculator"), "Calculator", icon("hicolor/256x256/apps/viewer.png")}}});
    auto limits = PictureReader::standardLimits();
    limits.readers = 2;
    limits.deadline = 120s;
    limits.processorTime = 120s;
    PictureReader pictures(builtPictureReader(), limits);
    pictures_ = &pictures;

    open({"org.example.Slow", "org.gnome.Calculator"});
    EXPECT_EQ(rows(), (Strings{"Slow", "Calculator"}));
    ASSERT_TRUE(iconsShown(1));
    EXPECT_FALSE(iconOf("Calculator")->pixmap().isNull());
    EXPECT_TRUE(iconOf("Slow")->pixmap().isNull());
    EXPECT_EQ(TestAccess<PictureReader>::readers(pictures).size(), 2u);  // still at the slow one
    delete std::exchange(window_, nullptr);
}

// Acts on the file dialog once it is open.
void whenDialogOpens(std::function<void(QFileDialog&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                act(*dialog);
                return;
            }
        }
        ADD_FAILURE() << "no file dialog is open";
    });
}

// The real chooser over the tests' own desktop entries (GLib takes the XDG folders the fixture
// names, as long as nothing in this program read them before).
TEST(LauncherChooser, OpensOverTheApplicationsFoldersAndGivesTheChosenEntriesAsUrls) {
    const auto applications = QString::fromStdString(
        (testing::FixtureDesktop::instance().folder / "applications").string());
    whenDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.directory(), QDir(applications));
        EXPECT_EQ(dialog.nameFilters(), QStringList{"Applications (*.desktop)"});
        EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl::fromLocalFile(applications)));
        dialog.selectFile("\"org.example.Viewer.desktop\" \"org.example.Notes.desktop\"");
        static_cast<QDialog&>(dialog).accept();  // as its Open button does
    });
    const auto urls = LauncherSettingsWindow::chooseApplications(nullptr, applicationFolders());
    ASSERT_TRUE(urls.has_value());
    const GioWorkspace workspace(std::nullopt, systemClock());
    Strings ids;
    for (const auto& url : *urls) {
        ids.push_back(workspace.bundleIdentifier(url).value_or("none: " + url));
    }
    EXPECT_EQ(ids, (Strings{"org.example.Viewer", "org.example.Notes"}));

    whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(LauncherSettingsWindow::chooseApplications(nullptr, applicationFolders()),
              std::nullopt);
}

}  // namespace
}  // namespace brindlex
