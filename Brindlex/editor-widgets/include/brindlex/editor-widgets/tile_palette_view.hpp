#pragma once

#include <map>
#include <vector>

#include <QWidget>

#include <brindlex/editor/tile_palette.hpp>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace brindlex {

class PaletteRow;
class PaletteChip;

// The tile palette as widgets: a search field, a strip of category chips and, under headings,
// one row per kind with the phone's sample picture (or a spinner until the phone sends one), an
// add button, the title and two lines of description. A row dragged away carries the kind's raw
// value as plain text. The 31 rows are made once; filtering only regroups them, and their
// pictures change only when the palette takes new samples.
class TilePaletteView final : public QWidget {
    Q_OBJECT

  public:
    explicit TilePaletteView(TilePalette& palette, QWidget* parent = nullptr);
    ~TilePaletteView() override;

  private:
    struct Section {
        QWidget* box;
        QGridLayout* grid;
    };

    void showSections();
    void showSamples();

    TilePalette& palette_;
    QLineEdit* search_;
    std::vector<PaletteChip*> chips_;  // "All" first, then one per category in order
    QLabel* noMatch_;
    std::vector<Section> sections_;  // one per category in order
    std::map<veskcore::TileKind::Value, PaletteRow*> rows_;
};

}  // namespace brindlex
