#pragma once

#include <vector>

#include <QWidget>

#include <brindlex/editor/layout_editor_view.hpp>

namespace brindlex {

class PlaceholderTile;

// Stands where the page canvas goes: the phone's screen with the shown page's tiles on its grid,
// each as the phone's picture of it or its title, and selection by a click. It has none of the
// canvas's dragging, resizing or dropping.
class CanvasPlaceholder final : public QWidget {
  public:
    CanvasPlaceholder(LayoutEditorView& view, QWidget* parent = nullptr);

    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    struct Geometry {
        QRectF screen;
        QRectF grid;
        double gap;
    };
    Geometry geometry() const;

    LayoutEditorView& view_;
    std::vector<PlaceholderTile*> tiles_;
    QRectF shownScreen_;
};

}  // namespace brindlex
