#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>

#include <veskcore/tile.hpp>

namespace brindlex {

// One heading of the palette and the kinds listed under it, in their declaration order.
struct PaletteSection {
    veskcore::TileCategory category;
    std::vector<veskcore::TileKind> kinds;

    friend bool operator==(const PaletteSection&, const PaletteSection&) = default;
};

// The "Add Tile" list: every tile kind by category, narrowed by a search text and a category chip,
// each with the picture the phone rendered of it. Changes no layout itself: adding goes to the
// host's callback, and a kind dragged out travels as its raw value in plain text.
class TilePalette final : public QObject {
    Q_OBJECT

  public:
    // Sample key → picture.
    using Pictures = std::map<std::string, QImage>;
    using Add = std::function<void(veskcore::TileKind)>;

    explicit TilePalette(Add onAdd, QObject* parent = nullptr);

    // "kind:" followed by the kind's raw value, "-", the width, "x" and the height: kind:cpu-2x1.
    static std::string sampleKey(veskcore::TileKind kind, veskcore::GridSize size);

    // Takes the pictures only when their number differs from the number held: that is the
    // palette's whole equality. It keeps 31 rows of pictures from being redrawn each time the
    // editor around them is, at the price of missing a picture replaced by another.
    // Returns whether they were taken.
    bool setSamples(const Pictures& samples);
    const Pictures& samples() const { return samples_; }
    // The kind's picture at its first size, or none.
    std::optional<QImage> sample(veskcore::TileKind kind) const;

    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    // None while the chip "All" is selected.
    const std::optional<veskcore::TileCategory>& category() const { return category_; }
    void pressAll();
    // Selects the category, or "All" when it was selected already.
    void pressChip(veskcore::TileCategory category);

    // The sections to show now, recomputed at each call: categories in their order (only the
    // chosen one, if any), each with its kinds that match the query, empty ones left out.
    std::vector<PaletteSection> sections() const;

    // A row's add button.
    void add(veskcore::TileKind kind) const { onAdd_(kind); }

  signals:
    // The query or the category changed.
    void filterChanged();
    void samplesChanged();

  private:
    Add onAdd_;
    Pictures samples_;
    std::string query_;
    std::optional<veskcore::TileCategory> category_;
};

}  // namespace brindlex
