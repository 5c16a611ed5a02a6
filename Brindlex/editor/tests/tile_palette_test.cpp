// The palette's sections for a query and a chip, its sample keys and its equality.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <brindlex/editor/tile_palette.hpp>

namespace brindlex {
namespace {

using veskcore::TileCategory;
using veskcore::TileKind;
using Shown = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Section titles with their rows' titles, as a person reads them.
Shown shown(const TilePalette& palette) {
    Shown result;
    for (const PaletteSection& section : palette.sections()) {
        // The names refer to the element just added. They are used up before the next
        // emplace_back, which may move the elements.
        auto& [title, rows] =
            result.emplace_back(std::string(section.category.title()), std::vector<std::string>{});
        for (const TileKind kind : section.kinds) {
            rows.emplace_back(kind.title());
        }
    }
    return result;
}

// Compared as a whole, so the order of the sections and of the rows within them is checked too. A
// new tile kind needs its title added here.
const Shown everything{
    {"Claude",
     {"Session Picker", "Session Status", "Time & Approvals", "Last Prompt & Reply",
      "Pending Request", "All Sessions", "Claude Activity"}},
    {"System",
     {"CPU", "Memory", "CPU Dial", "Memory Column", "Cores", "GPU", "Network", "Disks", "Battery",
      "Top Apps"}},
    {"Media & Audio", {"Media", "Microphone"}},
    {"Developer", {"GitHub Pull Requests", "CI Status", "Git Status"}},
    {"Time & Focus",
     {"Clock", "World Clock", "Pomodoro", "Stopwatch", "Today's Calendar", "To-Do"}},
    {"Control", {"App Launcher", "System Keys", "Trackpad & Keyboard"}},
};
// Shared by the two tests below, as what the query "cpu" leaves when no chip narrows it.
const Shown cpu{{"System", {"CPU", "CPU Dial", "Top Apps"}}};

TEST(TilePalette, ShowsTheSectionsThatMatchTheQueryAndTheChip) {
    struct Case {
        const char* query;
        std::optional<TileCategory> chip;
        Shown expected;
    };
    // A query that matches a section's title shows all of its rows: "time" brings the whole of
    // "Time & Focus", Pomodoro included, but just one row of "Claude", matched by its own title.
    // Query and chip must both match, so "cpu" under the Control chip leaves nothing. Sections
    // without rows are left out.
    const Case cases[] = {
        {"", std::nullopt, everything},
        {"  \t\n ", std::nullopt, everything},
        {"cpu", std::nullopt, cpu},  // "Top Apps" by its subtitle
        {" CPU ", std::nullopt, cpu},
        {"cPu", std::nullopt, cpu},
        {"developer",
         std::nullopt,
         {{"Developer", {"GitHub Pull Requests", "CI Status", "Git Status"}}}},
        {"time",
         std::nullopt,
         {{"Claude", {"Time & Approvals"}},
          {"Time & Focus",
           {"Clock", "World Clock", "Pomodoro", "Stopwatch", "Today's Calendar", "To-Do"}}}},
        {"topapps", std::nullopt, {}},  // raw values are not searched
        {"cpu", TileCategory::control, {}},
        {"", TileCategory::media, {{"Media & Audio", {"Media", "Microphone"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("query \"") + c.query + "\"");
        TilePalette palette([](TileKind) {});
        palette.setQuery(c.query);
        if (c.chip) {
            palette.pressChip(*c.chip);
        }
        EXPECT_EQ(shown(palette), c.expected);
    }
}

TEST(TilePalette, PressingTheSelectedChipSelectsAllAndKeepsTheQuery) {
    TilePalette palette([](TileKind) {});
    const QSignalSpy filtered(&palette, &TilePalette::filterChanged);
    palette.setQuery("cpu");
    palette.pressChip(TileCategory::control);
    // No Control tile matches "cpu". The empty result shows that the query still applies under the
    // chip.
    EXPECT_EQ(shown(palette), Shown{});

    // The second press of the same chip clears it, whereas pressing media after system below
    // switches straight over.
    palette.pressChip(TileCategory::control);
    EXPECT_EQ(palette.category(), std::nullopt);
    EXPECT_EQ(shown(palette), cpu);

    palette.pressChip(TileCategory::system);
    palette.pressChip(TileCategory::media);
    EXPECT_EQ(palette.category(), TileCategory::media);
    palette.pressAll();
    EXPECT_EQ(palette.category(), std::nullopt);
    EXPECT_EQ(palette.query(), "cpu");
    // One signal for each step: the query, four chip presses and pressAll().
    EXPECT_EQ(filtered.count(), 6);
}

TEST(TilePalette, SampleKeysNameTheKindAtItsFirstSize) {
    EXPECT_EQ(TilePalette::sampleKey(TileKind::cpu, {2, 1}), "kind:cpu-2x1");
    EXPECT_EQ(TilePalette::sampleKey(TileKind::topApps, {12, 3}), "kind:topApps-12x3");

    TilePalette palette([](TileKind) {});
    // Left unfilled, since only the presence of a sample is checked and its pixels are never read.
    QImage picture(4, 2, QImage::Format_RGB32);
    palette.setSamples({{"kind:cpu-3x1", picture}, {"kind:trackpad-4x3", picture}});
    EXPECT_FALSE(palette.sample(TileKind::cpu));  // not its first size
    // 4 by 3 is the trackpad's first size, so this key is the one looked up.
    EXPECT_TRUE(palette.sample(TileKind::trackpad));
}

TEST(TilePalette, TakesNewSamplesOnlyWhenTheirNumberChanges) {
    TilePalette palette([](TileKind) {});
    const QSignalSpy changed(&palette, &TilePalette::samplesChanged);
    QImage red(4, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The copy shares its pixels with red until fill() detaches it, so red keeps its colour.
    QImage blue = red;
    blue.fill(Qt::blue);

    EXPECT_FALSE(palette.setSamples({}));
    EXPECT_TRUE(palette.setSamples({{"kind:cpu-2x1", red}}));
    EXPECT_FALSE(palette.setSamples({{"kind:cpu-2x1", blue}}));
    // One sample replaces one sample, so the set is refused although its key is new. The red cpu
    // sample therefore stays, as the next check shows.
    EXPECT_FALSE(palette.setSamples({{"kind:gpu-2x1", blue}}));
    EXPECT_EQ(palette.sample(TileKind::cpu)->pixel(0, 0), red.pixel(0, 0));
    // Going from one sample to two takes over the whole new set, including the blue cpu picture
    // refused before.
    EXPECT_TRUE(palette.setSamples({{"kind:cpu-2x1", blue}, {"kind:gpu-2x1", blue}}));
    EXPECT_EQ(palette.sample(TileKind::cpu)->pixel(0, 0), blue.pixel(0, 0));
    // The signal follows the return value: two sets were taken, and the three refused ones were
    // silent.
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace brindlex
