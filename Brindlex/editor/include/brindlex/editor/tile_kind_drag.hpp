#pragma once

#include <optional>

#include <QMimeData>
#include <QString>

#include <veskcore/tile.hpp>

namespace brindlex {

// A tile kind dragged from the palette to the canvas. The drag carries the kind's raw value twice:
// under a type of the app's own, which the canvas requires, so that text dragged in from anywhere
// else is never taken for a tile; and as plain text, for whatever else the drag meets.
inline constexpr char tileKindMimeType[] = "application/x-brindlex-tile-kind";

// The data of a drag of `kind`; QDrag takes it over.
QMimeData* tileKindMimeData(veskcore::TileKind kind);

// The text a drop holds under the app's own type, which should name a kind; none without that
// type.
std::optional<QString> droppedTileKind(const QMimeData* data);

}  // namespace brindlex
