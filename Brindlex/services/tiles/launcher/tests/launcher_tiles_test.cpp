// The launcher tiles and the "launch" action over the desktop entries and icon themes of the
// tests' own, read through GIO.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <nlohmann/json.hpp>

#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/testing/desktop_services.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>
#include <brindlex/tiles-launcher-doubles/test_access.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

const std::vector<std::string> fixed = {"mic.toggle", "display.sleep", "screensaver.start"};

class LauncherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::FixtureDesktop::instance(); }

    LauncherTest() {
        x_.connect({.onAllowedActions = [this](const std::vector<std::string>& names) {
            allowed_.push_back(names);
        }});
    }

    // The entries of the "launcher" tile, and the keys of the icon tiles published before it, in
    // the order the picture reader drew them.
    struct Publication {
        std::vector<std::string> icons;
        json apps;
    };
    Publication publication() {
        x_.settle();
        Publication out;
        const auto published = x_.publications();
        EXPECT_FALSE(published.empty());
        for (const auto& [key, data] : published) {
            if (key == "launcher") {
                EXPECT_EQ(&key, &published.back().first) << "the list comes after its icons";
                out.apps = data.at("apps");
            } else {
                out.icons.push_back(key);
                icons_[key] = data;
            }
        }
        return out;
    }

    // The icon tile's PNG, decoded.
    QImage icon(const std::string& id) const {
        const auto& text =
            icons_.at("launcher.icon." + id).at("png_b64").get_ref<const std::string&>();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_TRUE(result);
        const QByteArray& png = result.decoded;
        // 8 bits per sample, red, green, blue and alpha: the header's depth and colour type.
        EXPECT_EQ(png.mid(12, 4), "IHDR");
        EXPECT_EQ(png.at(24), 8);
        EXPECT_EQ(png.at(25), 6);
        return QImage::fromData(png, "PNG");
    }

    testing::ScopedEnvironment language_{"LANGUAGE", "en"};
    GioWorkspace workspace_{"Fixture", systemClock()};
    testing::Extras x_{{.workspace = &workspace_}};
    std::vector<std::vector<std::string>> allowed_;
    std::map<std::string, json> icons_;
};

TEST_F(LauncherTest, KeepsTheFirst24AppsAllowsThemAtOnceAndPublishesOnTheQueue) {
    std::vector<std::string> ids;
    for (int i = 0; i < 23; ++i) {
        ids.push_back("org.example.Missing" + std::to_string(i));
    }
    ids.push_back("org.example.Both");
    ids.push_back("org.example.Viewer");  // the 25th
    x_.launcherApps->setLauncherApps(ids);

    ids.pop_back();
    EXPECT_EQ(x_.defaults.stringArray("launcherApps"), ids);
    std::vector<std::string> allowed = fixed;
    for (const auto& id : ids) {
        allowed.push_back("launch:" + id);
    }
    EXPECT_THAT(allowed_, ElementsAre(allowed));  // before the call returned
    const auto published = publication();
    EXPECT_THAT(published.icons, ElementsAre("launcher.icon.org.example.Both"));
    EXPECT_EQ(published.apps, json({{{"id", "org.example.Both"}, {"name", "Both"}}}));

    x_.launcherApps->setLauncherApps({});
    EXPECT_EQ(allowed_.back(), fixed);
    EXPECT_EQ(publication().apps, json::array());
}

TEST_F(LauncherTest, PublishesEachInstalledAppWithItsIconBeforeTheList) {
    x_.launcherApps->setLauncherApps(
        {"org.example.Notes", "org.example.NoIcon", "org.example.Removed", "org.example.Broken",
         "org.example.Huge", "org.example.Unnamed", "org.example.Both", "org.example.Viewer",
         "org.example.Legacy", "org.example.Absolute", "org.example.Notes"});
    const auto published = publication();
    // No entry for the app that is not installed; no icon for one without, or whose picture is
    // broken or far too large; a repeat twice.
    EXPECT_THAT(published.icons,
                UnorderedElementsAre(
                    "launcher.icon.org.example.Notes", "launcher.icon.org.example.Both",
                    "launcher.icon.org.example.Viewer", "launcher.icon.org.example.Legacy",
                    "launcher.icon.org.example.Absolute", "launcher.icon.org.example.Notes"));
    const auto app = [](const char* id, const char* name) {
        return json{{"id", id}, {"name", name}};
    };
    EXPECT_EQ(
        published.apps,
        json({app("org.example.Notes", "Notes Viewer"), app("org.example.NoIcon", "No Icon"),
              app("org.example.Broken", "Broken"), app("org.example.Huge", "Huge"),
              app("org.example.Unnamed", "org.example.Unnamed"), app("org.example.Both", "Both"),
              app("org.example.Viewer", "Viewer"), app("org.example.Legacy", "Legacy"),
              app("org.example.Absolute", "Absolute"), app("org.example.Notes", "Notes Viewer")}));

    // Each drawn whole into 80 × 80: the SVG of the current theme, the PNGs of 48 and 64 pixels
    // and the XPM of 4, whose middle is transparent.
    struct Case {
        const char* id;
        QPoint at;
        QColor colour;
    };
    const Case cases[] = {
        {"org.example.Notes", {40, 20}, QColor(0x1e, 0x90, 0xff)},
        {"org.example.Notes", {40, 25}, Qt::white},
        {"org.example.Viewer", {40, 40}, QColor(30, 160, 60)},
        {"org.example.Both", {79, 79}, QColor(230, 200, 20)},
        {"org.example.Absolute", {0, 0}, QColor(30, 160, 60)},
        {"org.example.Legacy", {1, 1}, QColor(0xff, 0x80, 0x00)},
        {"org.example.Legacy", {40, 40}, QColor(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QImage image = icon(c.id);
        EXPECT_EQ(image.size(), QSize(80, 80));
        EXPECT_TRUE(image.hasAlphaChannel());
        const QColor pixel = image.pixelColor(c.at);
        EXPECT_EQ(pixel.alpha(), c.colour.alpha());
        if (c.colour.alpha() != 0) {
            EXPECT_EQ(pixel.rgb(), c.colour.rgb()) << pixel.name().toStdString();
        }
    }
}

// Icon files that get past their header's check, and one that is a pipe: each app keeps its entry,
// and the icons that the reader can draw within its limits come at their size.
TEST(LauncherIcons, DrawsAtMostAnIconOfEachFileThatGetsPastItsHeader) {
    testing::TemporaryFolder folder;
    const auto file = [&](const std::string& name, const QByteArray& bytes) {
        testing::writeFile(folder.path() / name, bytes.toStdString());
        return (folder.path() / name).string();
    };
    const std::string pipe = (folder.path() / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    FakeWorkspace workspace({
        // 512 MiB of an SVG's comment, compressed in a file named as an SVG.
        {"org.example.Comment",
         {"file:///comment.desktop", "Comment",
          file("comment.svg", compressedSvgWithComment(512u << 20))}},
        {"org.example.Deep",
         {"file:///deep.desktop", "Deep", file("deep.png", uniformPng({4096, 4096}, 16))}},
        {"org.example.Lying",
         {"file:///lying.desktop", "Lying",
          file("lying.ico", iconFileHolding(uniformPng({5700, 5700}, 8), {16, 16}))}},
        {"org.example.Pipe", {"file:///pipe.desktop", "Pipe", pipe}},
    });
    PictureReader pictures(builtPictureReader(), patientLimits());
    testing::Extras x({.workspace = &workspace, .pictures = &pictures});
    x.launcherApps->setLauncherApps(
        {"org.example.Comment", "org.example.Deep", "org.example.Lying", "org.example.Pipe"});
    x.settle();
    std::vector<std::string> icons;
    json apps;
    for (const auto& [key, data] : x.publications()) {
        if (key == "launcher") {
            apps = data.at("apps");
            continue;
        }
        icons.push_back(key);
        const auto png = QByteArray::fromBase64(QByteArray::fromStdString(data.at("png_b64")));
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(80, 80)) << key;
    }
    EXPECT_THAT(icons, UnorderedElementsAre("launcher.icon.org.example.Deep",
                                            "launcher.icon.org.example.Lying"));
    EXPECT_EQ(apps.size(), 4u);
}

// An app whose icon is in a file of the test's own.
std::pair<const std::string, FakeWorkspace::Application> appWithIcon(
    const testing::TemporaryFolder& folder, const std::string& name, const QByteArray& icon) {
    const auto file = folder.path() / (name + ".icon");
    testing::writeFile(file, icon.toStdString());
    return {"org.example." + name, {"file:///" + name + ".desktop", name, file.string()}};
}

// A progressive JPEG whose 20,000 scans each pass over its every block: some 25 s of a reader's
// processor time.
const QByteArray& endlessScans() {
    static const QByteArray jpeg = progressiveJpeg({4096, 4096}, 1, 20000);
    return jpeg;
}

// The process of the one reader there is, once it runs: with one lane, the one drawing the first
// icon asked for.
pid_t runningReader(const PictureReader& pictures) {
    for (;;) {
        if (const auto readers = TestAccess<PictureReader>::readers(pictures); !readers.empty()) {
            return readers.front();
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Waits, a minute at most, until `times` tiles of that key are published; `seen` gets every tile
// published meanwhile, in order.
bool waitForTile(testing::Extras& x, const std::string& key, std::vector<testing::Published>& seen,
                 std::ptrdiff_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        for (auto& published : x.publications()) {
            seen.push_back(std::move(published));
        }
        if (std::count_if(seen.begin(), seen.end(), [&](const testing::Published& tile) {
                return tile.first == key;
            }) >= times) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<std::string> keysOf(const std::vector<testing::Published>& tiles) {
    std::vector<std::string> keys;
    for (const auto& tile : tiles) {
        keys.push_back(tile.first);
    }
    return keys;
}

// The launcher's entries for apps of `IconApps`, whose display name is the end of their id.
json entries(const std::vector<std::string>& names) {
    json apps = json::array();
    for (const auto& name : names) {
        apps.push_back({{"id", "org.example." + name}, {"name", name}});
    }
    return apps;
}

// Apps whose icons the reader takes longer on than any test runs (Slow), draws at once (Quick,
// Other) or cannot draw (Broken); and a reader of that many lanes, which a test may end early.
struct IconApps {
    explicit IconApps(int readers) {
        auto limits = patientLimits();
        limits.readers = readers;
        limits.processorTime = 120s;
        pictures.emplace(builtPictureReader(), limits);
    }

    testing::TemporaryFolder folder;
    FakeWorkspace workspace{{appWithIcon(folder, "Slow", endlessScans()),
                             appWithIcon(folder, "Quick", pngPicture({64, 64})),
                             appWithIcon(folder, "Other", pngPicture({48, 48})),
                             appWithIcon(folder, "Broken", QByteArray("not a picture"))}};
    std::optional<PictureReader> pictures;
};

// Each publication publishes the icons the reader draws, then the list with every installed app,
// also one whose icon fails or that the reader gives up on (here: at its stop); an icon that takes
// the reader long holds up neither the other icons nor the tiles that "vesk.extras" publishes
// every 2 s.
TEST(LauncherIcons, PublishesTheListOnceEachIconIsAnsweredAndHoldsUpNoOtherTile) {
    struct Case {
        const char* name;
        std::vector<std::string> apps;
        std::vector<std::string> icons;  // published before the list
        bool slow;                       // answered only at the reader's stop
    };
    const Case cases[] = {
        {"every icon drawn", {"Quick", "Other"}, {"Quick", "Other"}, false},
        {"one icon fails", {"Broken", "Quick"}, {"Quick"}, false},
        {"one icon takes the reader long", {"Slow", "Quick"}, {"Quick"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IconApps apps(2);
        testing::Extras x({.workspace = &apps.workspace, .pictures = &*apps.pictures});
        x.gpu.set(GpuLoad{21});
        std::vector<std::string> ids;
        std::vector<std::string> icons;
        for (const auto& name : c.apps) {
            ids.push_back("org.example." + name);
        }
        for (const auto& name : c.icons) {
            icons.push_back("launcher.icon.org.example." + name);
        }
        x.settings.setLauncherApps(ids);
        x.extras->setPhonesConnected(true);
        x.extras->start();

        std::vector<testing::Published> seen;
        if (c.slow) {
            ASSERT_TRUE(waitForTile(x, icons.front(), seen));
            x.clock.advance(1s);  // the first tick
            ASSERT_TRUE(waitForTile(x, "gpu", seen));
            x.clock.advance(2s);
            ASSERT_TRUE(waitForTile(x, "gpu", seen, 2));
            const auto keys = keysOf(seen);
            EXPECT_EQ(std::count(keys.begin(), keys.end(), "launcher"), 0);
            apps.pictures->stop();
        }
        ASSERT_TRUE(waitForTile(x, "launcher", seen));
        x.settle();
        for (auto& published : x.publications()) {
            seen.push_back(std::move(published));
        }
        std::vector<testing::Published> launcher;
        std::copy_if(
            seen.begin(), seen.end(), std::back_inserter(launcher),
            [](const testing::Published& tile) { return tile.first.starts_with("launcher"); });
        ASSERT_FALSE(launcher.empty());
        EXPECT_EQ(launcher.back().first, "launcher") << "the list comes after its icons";
        EXPECT_EQ(launcher.back().second.at("apps"), entries(c.apps));
        launcher.pop_back();
        EXPECT_THAT(keysOf(launcher), UnorderedElementsAreArray(icons));
    }
}

// Two quick changes of the list, the second while the first publication waits for an icon: two
// publications, one after the other, each of the list stored as it begins.
TEST(LauncherIcons, TwoQuickChangesPublishTwoListsOneAfterTheOther) {
    IconApps apps(1);
    testing::Extras x({.workspace = &apps.workspace, .pictures = &*apps.pictures});
    x.launcherApps->setLauncherApps({"org.example.Slow", "org.example.Quick"});
    const pid_t slow = runningReader(*apps.pictures);
    x.launcherApps->setLauncherApps({"org.example.Other", "org.example.Quick"});
    ASSERT_EQ(TestAccess<LauncherPublisher>::due(x.launcher()), 2u);

    ::kill(slow, SIGKILL);  // the slow icon is answered with none, as at the reader's limits
    x.settle();
    const auto published = x.publications();
    const auto keys = keysOf(published);
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_THAT(keys, ElementsAre("launcher.icon.org.example.Quick", "launcher", _, _, "launcher"));
    EXPECT_EQ(published[1].second.at("apps"), entries({"Slow", "Quick"}));
    EXPECT_THAT(
        std::vector(keys.begin() + 2, keys.begin() + 4),
        UnorderedElementsAre("launcher.icon.org.example.Other", "launcher.icon.org.example.Quick"));
    EXPECT_EQ(published[4].second.at("apps"), entries({"Other", "Quick"}));
}

// The extras handler goes while one icon is being drawn and another waits in the reader's line:
// when the reader answers them later, at its own stop, nothing of the handler is reached.
TEST(LauncherIcons, AnswersAfterTheHandlerWentReachNothing) {
    IconApps apps(1);
    {
        testing::Extras x({.workspace = &apps.workspace, .pictures = &*apps.pictures});
        x.launcherApps->setLauncherApps({"org.example.Slow", "org.example.Quick"});
        ASSERT_EQ(TestAccess<LauncherPublisher>::drawing(x.launcher()), 2u);
        runningReader(*apps.pictures);
    }
    apps.pictures->stop();
}

// The launcher stops while a publication waits for an icon and another waits its turn: nothing of
// either is published when the reader answers later, and nothing waits for it.
TEST(LauncherIcons, AStopWhileIconsArePendingPublishesNothing) {
    IconApps apps(1);
    testing::Extras x({.workspace = &apps.workspace, .pictures = &*apps.pictures});
    x.launcherApps->setLauncherApps({"org.example.Slow", "org.example.Quick"});
    runningReader(*apps.pictures);
    x.launcherApps->setLauncherApps({"org.example.Quick"});
    ASSERT_EQ(TestAccess<LauncherPublisher>::due(x.launcher()), 2u);

    x.launcher().stop();
    apps.pictures.reset();  // answers both icons with none, and returns once it has
    x.settle();
    EXPECT_THAT(keysOf(x.publications()), IsEmpty());
}

// A list whose 24 icons all wait for the reader, and a later list: the launcher puts no more icons
// in the reader's line, and the later list's icon comes after the earlier list.
TEST(LauncherIcons, ALaterListsIconsWaitForRoomAndStillCome) {
    IconApps apps(1);
    testing::Extras x({.workspace = &apps.workspace, .pictures = &*apps.pictures});
    std::vector<std::string> crowded(24, "org.example.Quick");
    crowded.front() = "org.example.Slow";
    x.launcherApps->setLauncherApps(crowded);
    const pid_t slow = runningReader(*apps.pictures);
    x.launcherApps->setLauncherApps({"org.example.Quick"});
    EXPECT_EQ(TestAccess<LauncherPublisher>::drawing(x.launcher()), 24u);
    EXPECT_EQ(TestAccess<LauncherPublisher>::due(x.launcher()), 2u);

    ::kill(slow, SIGKILL);  // the slow icon is answered with none, as at the reader's limits
    x.settle();
    std::vector<std::string> expected(23, "launcher.icon.org.example.Quick");
    expected.insert(expected.end(), {"launcher", "launcher.icon.org.example.Quick", "launcher"});
    EXPECT_EQ(keysOf(x.publications()), expected);
}

TEST_F(LauncherTest, ReadsOnlyAListOfTextsFromTheSettings) {
    for (const json& stored : {json("org.example.Notes"), json{"org.example.Notes", 7},
                               json{{"0", "org.example.Notes"}}}) {
        SCOPED_TRACE(stored.dump());
        x_.defaults.set("launcherApps", stored);
        x_.launcher().publishOnQueue();
        EXPECT_EQ(publication().apps, json::array());
        x_.publishAllowedActions();
        EXPECT_EQ(allowed_.back(), fixed);
    }
}

TEST_F(LauncherTest, LaunchesAnAllowedAppThroughItsEntry) {
    x_.extras->perform("launch", "org.example.Touch");
    x_.extras->perform("launch", "org.example.Missing");
    x_.settle();
    for (int i = 0;
         i < 500 && !std::filesystem::exists(testing::FixtureDesktop::instance().touched); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::filesystem::exists(testing::FixtureDesktop::instance().touched));
}

}  // namespace
}  // namespace brindlex
