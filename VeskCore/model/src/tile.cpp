/*
 * Holds the fixed palette of tile kinds and categories and works out which grid cells a tile
 * covers. An enum value is the index of its table row, so the getters are lookups through info,
 * while fromRawValue goes the other way by comparing names in a scan. Geometry rests on
 * detail::cellMask, which turns a rectangle into 21 bits, one per cell; cells lists those bits and
 * overlaps intersects two masks. The tables are compile-time constants, so the views and spans
 * handed out stay valid for the whole run.
 */
#include <veskcore/tile.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include <vesk/util/utf8.hpp>
#include <veskcore/detail/hash.hpp>

#include "cells.hpp"

namespace veskcore {

namespace {

// One row of the palette. The raw text is what layout JSON carries, so changing it makes saved
// layouts with the old name unreadable: decoding rejects an unknown kind. The span only refers to
// its sizes, which therefore live in the static arrays below.
struct KindInfo {
    std::string_view raw;
    std::string_view title;
    std::string_view subtitle;
    TileCategory category;
    std::span<const GridSize> sizes;
    bool needsMac;
};

using C = TileCategory;

// Allowed sizes per kind, first the size of a new tile.
constexpr GridSize kSession[] = {{2, 1}, {3, 1}, {4, 1}};
// In all these arrays sizes stay within 1 to 7 columns and 1 to 3 rows; Grid::firstFree finds no
// place for anything larger.
constexpr GridSize kContext[] = {{3, 1}, {4, 1}};
constexpr GridSize kCpu[] = {{2, 1}, {3, 1}};
constexpr GridSize kMemory[] = {{2, 1}, {3, 1}};
constexpr GridSize kMedia[] = {{2, 3}, {3, 3}};
constexpr GridSize kStats[] = {{2, 1}, {3, 1}};
constexpr GridSize kConversation[] = {{3, 2}, {4, 2}, {5, 2}, {5, 3}};
constexpr GridSize kPending[] = {{2, 2}, {2, 3}};
constexpr GridSize kDial[] = {{2, 2}, {3, 3}};
constexpr GridSize kRam[] = {{2, 2}, {2, 3}};
constexpr GridSize kCores[] = {{2, 2}, {2, 3}};
constexpr GridSize kGpu[] = {{2, 1}, {2, 2}};
constexpr GridSize kNetwork[] = {{2, 1}, {2, 2}};
constexpr GridSize kDisks[] = {{2, 1}, {3, 1}, {2, 2}};
constexpr GridSize kBattery[] = {{2, 1}, {2, 2}};
constexpr GridSize kTopApps[] = {{2, 2}, {2, 3}, {3, 2}};
constexpr GridSize kClock[] = {{2, 1}, {3, 2}, {4, 2}};
constexpr GridSize kWorldClock[] = {{2, 2}, {4, 1}};
constexpr GridSize kPomodoro[] = {{2, 1}, {2, 2}};
constexpr GridSize kStopwatch[] = {{2, 1}, {2, 2}};
constexpr GridSize kCalendar[] = {{2, 2}, {2, 3}, {3, 3}};
constexpr GridSize kTodo[] = {{2, 2}, {2, 3}, {3, 3}};
constexpr GridSize kGithub[] = {{3, 2}, {4, 2}, {3, 3}, {4, 3}};
constexpr GridSize kCi[] = {{2, 2}, {3, 1}, {3, 2}};
constexpr GridSize kGit[] = {{2, 1}, {2, 2}};
constexpr GridSize kSessionsBoard[] = {{4, 2}, {4, 3}, {5, 3}, {7, 3}};
constexpr GridSize kActivity[] = {{3, 2}, {3, 3}, {4, 3}};
constexpr GridSize kLauncher[] = {{2, 1}, {3, 1}, {4, 1}, {3, 2}};
constexpr GridSize kMic[] = {{2, 1}, {2, 2}};
constexpr GridSize kSystemKeys[] = {{2, 1}, {3, 1}};
// The trackpad's new-tile size is deliberately not its smallest.
constexpr GridSize kTrackpad[] = {{4, 3}, {3, 2}, {5, 3}, {7, 3}};

// Indexed by TileKind::Value.
constexpr std::array<KindInfo, 31> kKinds = {{
    {"session", "Session Picker", "Switch between Claude sessions", C::claude, kSession, true},
    {"context", "Session Status", "What the selected session is doing", C::claude, kContext, true},
    {"cpu", "CPU", "Usage and the last 22 seconds", C::system, kCpu, true},
    {"memory", "Memory", "Memory in use", C::system, kMemory, true},
    {"media", "Media", "Now playing, controls and volume", C::media, kMedia, true},
    {"stats", "Time & Approvals", "Session time and approvals given", C::claude, kStats, true},
    {"conversation", "Last Prompt & Reply",
     "Session arrows, last prompt and reply; tap to open the chat", C::claude, kConversation, true},
    {"pending", "Pending Request", "The pending permission request", C::claude, kPending, true},
    {"dial", "CPU Dial", "Large CPU gauge", C::system, kDial, true},
    {"ram", "Memory Column", "Memory as a vertical gauge", C::system, kRam, true},
    {"cores", "Cores", "Usage per core", C::system, kCores, true},
    {"gpu", "GPU", "This computer's GPU usage", C::system, kGpu, true},
    {"network", "Network", "Download and upload speed", C::system, kNetwork, true},
    {"disks", "Disks", "How full your disks are", C::system, kDisks, true},
    {"battery", "Battery", "This computer's battery and charging", C::system, kBattery, true},
    {"topApps", "Top Apps", "The 6 apps using the most CPU", C::system, kTopApps, true},
    {"clock", "Clock", "Large clock and date", C::time, kClock, false},
    {"worldClock", "World Clock", "Time in four cities", C::time, kWorldClock, false},
    {"pomodoro", "Pomodoro", "25 min focus, 5 min break", C::time, kPomodoro, false},
    {"stopwatch", "Stopwatch", "Start, stop, reset", C::time, kStopwatch, false},
    {"calendar", "Today's Calendar", "Today's events from your iPhone calendar", C::time, kCalendar,
     false},
    {"todo", "To-Do", "A short list on your phone", C::time, kTodo, false},
    {"github", "GitHub Pull Requests", "PRs waiting for your review and your open PRs",
     C::developer, kGithub, true},
    {"ci", "CI Status", "Latest CI run in your open sessions' projects", C::developer, kCi, true},
    {"git", "Git Status", "Branch and changes of the selected session", C::developer, kGit, true},
    {"sessionsBoard", "All Sessions", "Every Claude session at a glance", C::claude, kSessionsBoard,
     false},
    {"activity", "Claude Activity", "Approvals, finished work, recent events", C::claude, kActivity,
     false},
    {"launcher", "App Launcher", "Open the apps you pick on this computer", C::control, kLauncher,
     true},
    {"mic", "Microphone", "Mute or unmute this computer's microphone", C::media, kMic, true},
    {"systemKeys", "System Keys", "Sleep display, screen saver", C::control, kSystemKeys, true},
    {"trackpad", "Trackpad & Keyboard", "Use your phone as this computer's trackpad and keyboard",
     C::control, kTrackpad, true},
}};

// Ties the table's length to the last enumerator: trackpad is 30, and 30 + 1 = 31 rows. It
// compares numbers alone, so the order of the rows has to be kept by hand, and a kind declared
// after trackpad must take its place in this line.
static_assert(static_cast<std::size_t>(TileKind::trackpad) + 1 == kKinds.size());

// Builds the list by casting 0, 1, 2 and so on to kinds. The pack expansion initialises each
// element directly, which is needed because TileKind has no default constructor.
template <std::size_t... I>
constexpr std::array<TileKind, sizeof...(I)> makeAllKinds(std::index_sequence<I...>) {
    return {TileKind(static_cast<TileKind::Value>(I))...};
}

// Its length comes from the table, so a new row brings its kind into allCases, fromRawValue and
// the category lists.
constexpr auto kAllKinds = makeAllKinds(std::make_index_sequence<kKinds.size()>{});

struct CategoryInfo {
    std::string_view raw;
    std::string_view title;
    std::string_view symbol;
};

// Indexed by TileCategory::Value.
constexpr std::array<CategoryInfo, 6> kCategories = {{
    {"claude", "Claude", "sparkles"},
    {"system", "System", "cpu"},
    {"media", "Media & Audio", "music.note"},
    {"developer", "Developer", "chevron.left.forwardslash.chevron.right"},
    {"time", "Time & Focus", "clock"},
    {"control", "Control", "slider.horizontal.3"},
}};

// A category missing here would be unknown to allCases and fromRawValue even if it had a row in
// kCategories.
constexpr std::array<TileCategory, 6> kAllCategories = {
    TileCategory::claude,    TileCategory::system, TileCategory::media,
    TileCategory::developer, TileCategory::time,   TileCategory::control,
};

// The index is not checked, so the kind must hold a declared enumerator. Text from outside becomes
// a kind through fromRawValue, which yields nothing else.
const KindInfo& info(TileKind kind) {
    return kKinds[static_cast<std::size_t>(static_cast<TileKind::Value>(kind))];
}

const CategoryInfo& info(TileCategory category) {
    return kCategories[static_cast<std::size_t>(static_cast<TileCategory::Value>(category))];
}

// Changes A to Z alone and leaves other bytes as they are, whatever the locale.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every searched text is ASCII, so folding ASCII letters is the whole of the case-insensitive
// comparison; a query with other characters cannot occur in them.
bool containsIgnoringCase(std::string_view text, std::string_view query) {
    return std::search(text.begin(), text.end(), query.begin(), query.end(),
                       [](char a, char b) { return foldAscii(a) == foldAscii(b); }) != text.end();
}

// Floor and ceiling of n / 7 for any sign of n.
__extension__ typedef __int128 Wide;

// Integer division in C++ drops the fraction toward zero, which is wrong for a floor below zero.
// Here -1 gives -((1 + 6) / 7) = -1, and -8 gives -(14 / 7) = -2.
Wide floorDiv7(Wide n) {
    return n >= 0 ? n / 7 : -((-n + 6) / 7);
}
// Rounds up: 8 gives 14 / 7 = 2, and -1 gives -(1 / 7) = 0.
Wide ceilDiv7(Wide n) {
    return n >= 0 ? (n + 6) / 7 : -((-n) / 7);
}

}  // namespace

// A plain scan over six entries; the comparison is exact, so "Media" finds nothing while "media"
// does.
std::optional<TileCategory> TileCategory::fromRawValue(std::string_view raw) {
    for (const TileCategory category : kAllCategories) {
        if (category.rawValue() == raw) {
            return category;
        }
    }
    return std::nullopt;
}

std::span<const TileCategory> TileCategory::allCases() {
    return kAllCategories;
}

std::string_view TileCategory::rawValue() const {
    return info(*this).raw;
}
std::string_view TileCategory::title() const {
    return info(*this).title;
}
std::string_view TileCategory::symbol() const {
    return info(*this).symbol;
}

// Walks the kinds in enum order and so needs no sorting. The list is built anew on each call.
std::vector<TileKind> TileCategory::kinds() const {
    std::vector<TileKind> kinds;
    for (const TileKind kind : kAllKinds) {
        if (kind.category() == value_) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

// Gives nothing for an unknown name, and readTile relies on that to reject the tile. The text
// "cpu" is found, but the displayed title "CPU" is not.
std::optional<TileKind> TileKind::fromRawValue(std::string_view raw) {
    for (const TileKind kind : kAllKinds) {
        if (kind.rawValue() == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

std::span<const TileKind> TileKind::allCases() {
    return kAllKinds;
}

std::string_view TileKind::rawValue() const {
    return info(*this).raw;
}
std::string_view TileKind::title() const {
    return info(*this).title;
}
std::string_view TileKind::subtitle() const {
    return info(*this).subtitle;
}
TileCategory TileKind::category() const {
    return info(*this).category;
}
std::span<const GridSize> TileKind::sizes() const {
    return info(*this).sizes;
}
bool TileKind::needsMac() const {
    return info(*this).needsMac;
}

// The trimmed query is looked for as one piece, not word by word: "cpu gauge" finds the dial,
// "gauge cpu" finds nothing. Searching the category's title lets "audio" find both media and mic,
// whose own texts lack the word.
bool TileKind::matches(std::string_view query) const {
    const std::string_view q = vesk::util::trim_white_space(query);
    // The empty query is settled first, so clearing the search field shows the whole palette.
    return q.empty() || containsIgnoringCase(title(), q) || containsIgnoringCase(subtitle(), q) ||
           containsIgnoringCase(category().title(), q);
}

std::uint32_t detail::cellMask(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    // A rectangle without cells gives an empty mask. Such a tile therefore overlaps nothing, is
    // never displaced by Grid::place and blocks no free place.
    if (w <= 0 || h <= 0) {
        return 0;
    }
    // In 128 bits no sum of two 64-bit values overflows.
    const Wide lastColumn = Wide{x} + w - 1;
    // Both last values are inclusive, hence the - 1.
    const Wide lastRow = Wide{y} + h - 1;
    std::uint32_t mask = 0;
    // Index i is covered when some row r of the tile has its column i - 7r among the tile's
    // columns.
    for (std::int64_t i = 0; i < Grid::columns * Grid::rows; ++i) {
        // Column i - 7r must lie between x and lastColumn, which bounds r by (i - lastColumn) / 7
        // rounded up and (i - x) / 7 rounded down; the tile's own rows narrow that further. For x
        // = 4, y = 1, w = 2, h = 1, index 11 gives low 1 and high 1 and is covered, while index 13
        // gives low 2 and high 1 and is not.
        const Wide low = std::max<Wide>(y, ceilDiv7(i - lastColumn));
        const Wide high = std::min<Wide>(lastRow, floorDiv7(i - Wide{x}));
        if (low <= high) {
            // Wrapping follows from the formula: x = 6, y = 0, w = 2, h = 1 sets bits 6 and 7, and
            // 7 is the first cell of the second row.
            mask |= std::uint32_t{1} << i;
        }
    }
    return mask;
}

// Spreads the mask into a set for callers that want indices. The placement code compares masks
// directly and builds no set.
std::set<std::int64_t> Tile::cells() const {
    const std::uint32_t mask = detail::cellMask(*this);
    std::set<std::int64_t> cells;
    for (std::int64_t i = 0; i < Grid::columns * Grid::rows; ++i) {
        if (mask & (std::uint32_t{1} << i)) {
            cells.insert(i);
        }
    }
    return cells;
}

// Gives the same answer whichever tile is asked. A tile that covers a cell also overlaps itself,
// which is why Grid::isFree compares ids first.
bool Tile::overlaps(const Tile& other) const {
    return (detail::cellMask(*this) & detail::cellMask(other)) != 0;
}

}  // namespace veskcore

std::size_t std::hash<veskcore::TileKind>::operator()(veskcore::TileKind kind) const noexcept {
    // Hashes the name and not the enum number, so reordering the enumerators leaves the hash input
    // unchanged.
    return std::hash<std::string_view>{}(kind.rawValue());
}

std::size_t std::hash<veskcore::TileCategory>::operator()(
    veskcore::TileCategory category) const noexcept {
    return std::hash<std::string_view>{}(category.rawValue());
}

std::size_t std::hash<veskcore::GridSize>::operator()(
    const veskcore::GridSize& size) const noexcept {
    std::size_t seed = 0;
    veskcore::detail::hashCombine(seed, size.w);
    veskcore::detail::hashCombine(seed, size.h);
    return seed;
}

// Covers all the members that operator== compares. Two tiles alike but for their ids are unequal,
// so the id belongs here too.
std::size_t std::hash<veskcore::Tile>::operator()(const veskcore::Tile& tile) const noexcept {
    std::size_t seed = 0;
    veskcore::detail::hashCombine(seed, tile.id);
    veskcore::detail::hashCombine(seed, tile.kind);
    veskcore::detail::hashCombine(seed, tile.x);
    veskcore::detail::hashCombine(seed, tile.y);
    veskcore::detail::hashCombine(seed, tile.w);
    veskcore::detail::hashCombine(seed, tile.h);
    return seed;
}
