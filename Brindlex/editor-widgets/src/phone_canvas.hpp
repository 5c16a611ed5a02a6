#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <brindlex/editor/layout_editor_view.hpp>

#include "spring.hpp"

namespace brindlex {

// The page being edited as the phone shows it: a phone body around a screen with the tile grid,
// the tiles' pictures, and over them the edit layer: a target shape per tile for hover,
// selection and moving, the selected tile's remove button and resize handle, and during a drag
// the cells, the landing outline and the lifted tile. Drops of tile kinds from the palette land
// on the grid. Everything is painted here and hit-tested against the same shapes.
class PhoneCanvas final : public QWidget {
    Q_OBJECT

  public:
    // What the pointer can meet, topmost first when hit-testing.
    struct Element {
        enum class Kind { resizeHandle, removeButton, tile, deselect };
        Kind kind;
        veskcore::Tile tile;  // the element's tile; unused for the deselecting area
        QPainterPath shape;   // in the canvas's coordinates
        QString name;         // what assistive technology reads
        QString toolTip;
        bool selected = false;
    };

    explicit PhoneCanvas(LayoutEditorView& view, QWidget* parent = nullptr);
    ~PhoneCanvas() override;

    // The view's state changed.
    void refresh();
    std::vector<Element> elements() const;
    // How many times a tile's picture has been scaled onto the canvas. The pictures are kept
    // scaled between paints, so pointer moves and hover changes cost none.
    std::uint64_t picturesScaled() const { return picturesScaled_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // A press waiting to become a click or a drag.
    struct Press {
        Element::Kind kind;
        veskcore::Tile tile;
        QPointF at;        // in the canvas
        QPointF globalAt;  // on the screen: the resize handle measures its travel there
        bool dragging = false;
    };

    PhoneGeometry geometry() const;
    std::optional<Element> elementAt(QPointF point) const;
    void hover(QPointF point);
    void updateCursor(QPointF point);
    void cancelGesture();
    void animate();
    void followLayout(bool animated);

    void paintBody(QPainter& painter, const PhoneGeometry& at);
    void paintPictures(QPainter& painter, const PhoneGeometry& at);
    void paintEditLayer(QPainter& painter, const PhoneGeometry& at);
    void paintCellMarks(QPainter& painter, const PhoneGeometry& at);
    void paintMovedPiece(QPainter& painter, const QRectF& rect);

    LayoutEditorView& view_;
    std::optional<Press> press_;
    // The tile under the pointer, as this canvas last saw it.
    std::optional<veskcore::Uuid> pointerOver_;

    // Springs: the tiles' places after a committed drag, and the landing outline.
    std::unordered_map<veskcore::Uuid, RectSpring> tilePlaces_;
    bool animateNextLayout_ = false;
    RectSpring outline_{0.2};
    std::optional<veskcore::Tile> outlineFor_;
    QTimer frames_;
    QElapsedTimer clock_;

    QRectF shownScreen_;
    // Scaled pictures and blurred shadows, rebuilt only when what they show changes.
    QPixmap pictureLayer_;
    std::vector<std::int64_t> pictureLayerKey_;
    QPixmap bodyLayer_;  // the ground, the phone's shadow, body and empty screen
    QRectF bodyLayerFor_;
    QPixmap markers_;
    QRectF markersFor_;  // the gap and the grid's size
    QPixmap piece_;
    QPixmap pieceShadow_;
    QPointF pieceShadowOrigin_;
    std::optional<veskcore::Uuid> pieceFor_;
    QSizeF pieceSize_;
    std::uint64_t picturesScaled_ = 0;
};

}  // namespace brindlex
