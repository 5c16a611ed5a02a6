#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <veskcore/uuid.hpp>

namespace veskcore {

// The phone's page grid. A cell index is column + columns × row, so the cells are 0 to 20.
namespace Grid {
inline constexpr std::int64_t columns = 7;
inline constexpr std::int64_t rows = 3;
}  // namespace Grid

// A size in grid cells.
struct GridSize {
    std::int64_t w = 0;
    std::int64_t h = 0;

    friend bool operator==(const GridSize&, const GridSize&) = default;
};

class TileKind;

// A section of the tile palette.
class TileCategory {
  public:
    enum class Value : std::uint8_t { claude, system, media, developer, time, control };
    using enum Value;

    constexpr TileCategory(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The category whose raw value is exactly the text.
    static std::optional<TileCategory> fromRawValue(std::string_view raw);
    // The six categories in palette order.
    static std::span<const TileCategory> allCases();

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const;
    // The name of the system symbol image shown for the section.
    std::string_view symbol() const;
    // The kinds of this category, in declaration order.
    std::vector<TileKind> kinds() const;

  private:
    Value value_;
};

// What a tile shows. The raw value is the kind's name in the layout JSON.
class TileKind {
  public:
    // Declaration order is the palette's order.
    enum class Value : std::uint8_t {
        session,
        context,
        cpu,
        memory,
        media,
        stats,
        conversation,
        pending,
        dial,
        ram,
        cores,
        gpu,
        network,
        disks,
        battery,
        topApps,
        clock,
        worldClock,
        pomodoro,
        stopwatch,
        calendar,
        todo,
        github,
        ci,
        git,
        sessionsBoard,
        activity,
        launcher,
        mic,
        systemKeys,
        trackpad,
    };
    using enum Value;

    constexpr TileKind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The kind whose raw value is exactly the text (letter case included).
    static std::optional<TileKind> fromRawValue(std::string_view raw);
    // The 31 kinds in declaration order.
    static std::span<const TileKind> allCases();

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const;
    // The one-line description shown in the palette.
    std::string_view subtitle() const;
    TileCategory category() const;
    // The sizes a tile of this kind may take; the first is the size of a new tile.
    std::span<const GridSize> sizes() const;
    bool needsMac() const;

    // The palette search: a query trimmed of white space that is empty matches everything;
    // otherwise it must occur, ignoring case, in the title, the subtitle or the category's title.
    bool matches(std::string_view query) const;

  private:
    Value value_;
};

// One tile on a page.
struct Tile {
    Uuid id = Uuid::random();
    TileKind kind;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;

    GridSize size() const { return {w, h}; }
    // The indices c + 7 × r that the tile covers, for its columns c and rows r, as far as they name
    // a cell of the grid (0 to 20). A tile wider than the grid wraps into the next row's indices,
    // as the formula does; indices beyond 0 to 20 are left out, which changes no overlap with any
    // tile that lies inside the grid and keeps absurd sizes from a phone cheap.
    std::set<std::int64_t> cells() const;
    // Whether the two tiles share a cell; ids are not looked at.
    bool overlaps(const Tile& other) const;

    friend bool operator==(const Tile&, const Tile&) = default;
};

}  // namespace veskcore

template <>
struct std::hash<veskcore::TileKind> {
    std::size_t operator()(veskcore::TileKind kind) const noexcept;
};

template <>
struct std::hash<veskcore::TileCategory> {
    std::size_t operator()(veskcore::TileCategory category) const noexcept;
};

template <>
struct std::hash<veskcore::GridSize> {
    std::size_t operator()(const veskcore::GridSize& size) const noexcept;
};

template <>
struct std::hash<veskcore::Tile> {
    std::size_t operator()(const veskcore::Tile& tile) const noexcept;
};
