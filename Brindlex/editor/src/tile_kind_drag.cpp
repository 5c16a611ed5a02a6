/*
 * Packs a tile kind's raw value into drag data and reads it back on drop, under one MIME type
 * shared by both directions.
 */
#include <brindlex/editor/tile_kind_drag.hpp>

namespace brindlex {

QMimeData* tileKindMimeData(veskcore::TileKind kind) {
    const auto raw = kind.rawValue();
    const QByteArray value(raw.data(), static_cast<qsizetype>(raw.size()));
    auto* data = new QMimeData;
    // Marks the data as a tile kind; plain text alone is not accepted on drop.
    data->setData(QLatin1String(tileKindMimeType), value);
    data->setText(QString::fromUtf8(value));
    return data;
}

std::optional<QString> droppedTileKind(const QMimeData* data) {
    if (data == nullptr || !data->hasFormat(QLatin1String(tileKindMimeType))) {
        return std::nullopt;
    }
    return QString::fromUtf8(data->data(QLatin1String(tileKindMimeType)));
}

}  // namespace brindlex
