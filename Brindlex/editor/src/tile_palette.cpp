/*
 * Filters the tile kinds by category and search text and holds the sample pictures shown for them.
 * The filter setters only store their value and emit a signal; sections() works out the result
 * when asked.
 */
#include <brindlex/editor/tile_palette.hpp>

#include <utility>

namespace brindlex {

using veskcore::TileCategory;
using veskcore::TileKind;

TilePalette::TilePalette(Add onAdd, QObject* parent) : QObject(parent), onAdd_(std::move(onAdd)) {}

// The kind's raw value and size form the key: "cpu" at 2 by 1 gives "kind:cpu-2x1". Pictures must
// be stored under this same form to be found.
std::string TilePalette::sampleKey(TileKind kind, veskcore::GridSize size) {
    return "kind:" + std::string(kind.rawValue()) + "-" + std::to_string(size.w) + "x" +
           std::to_string(size.h);
}

bool TilePalette::setSamples(const Pictures& samples) {
    if (samples.size() == samples_.size()) {
        return false;
    }
    samples_ = samples;
    emit samplesChanged();
    return true;
}

std::optional<QImage> TilePalette::sample(TileKind kind) const {
    const auto found = samples_.find(sampleKey(kind, kind.sizes().front()));
    return found == samples_.end() ? std::nullopt : std::optional(found->second);
}

void TilePalette::setQuery(std::string query) {
    // Setting the same text again causes no signal.
    if (query == query_) {
        return;
    }
    query_ = std::move(query);
    emit filterChanged();
}

void TilePalette::pressAll() {
    category_.reset();
    emit filterChanged();
}

void TilePalette::pressChip(TileCategory category) {
    // Pressing the active chip again turns the category filter off.
    if (category_ == category) {
        category_.reset();
    } else {
        category_ = category;
    }
    emit filterChanged();
}

std::vector<PaletteSection> TilePalette::sections() const {
    std::vector<PaletteSection> sections;
    for (const TileCategory category : TileCategory::allCases()) {
        // No chosen category lets all of them through.
        if (category_ && *category_ != category) {
            continue;
        }
        PaletteSection section{category, {}};
        for (const TileKind kind : category.kinds()) {
            if (kind.matches(query_)) {
                section.kinds.push_back(kind);
            }
        }
        // Categories without a match are left out, so no empty heading appears.
        if (!section.kinds.empty()) {
            sections.push_back(std::move(section));
        }
    }
    return sections;
}

}  // namespace brindlex
