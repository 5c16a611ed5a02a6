#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include <brindlex/editor/layout_editor_view.hpp>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace brindlex {

// The selected tile's section of the side column: its kind's title and description, one button
// per allowed size (the current one tinted) and "Remove from Phone".
class TileInspector final : public QWidget {
  public:
    TileInspector(LayoutEditorView& view, QWidget* parent = nullptr);

    void showTile(const veskcore::Tile& tile);

  private:
    LayoutEditorView& view_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* sizes_;
    QHBoxLayout* sizeRow_;
    std::vector<QPushButton*> sizeButtons_;
    std::optional<veskcore::Tile> shown_;
};

}  // namespace brindlex
