/*
 * Shows one tile at a time and passes the user's size and removal clicks on to the layout view.
 * The constructor builds the lasting widgets and an empty row for sizes; showTile then sets the
 * texts, rebuilds the size buttons if the kind has changed and tints the current size. Click
 * handlers read shown_ when clicked, so they act on the tile shown last, and do nothing before the
 * first one.
 */
#include "tile_inspector.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/layout.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {

namespace {

// Polishing again makes the style take up the changed property. An unchanged tint returns early to
// save that work.
void setTint(QPushButton* button, const char* tint) {
    if (button->property("tint").toString() == QLatin1String(tint)) {
        return;
    }
    button->setProperty("tint", tint);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace

TileInspector::TileInspector(LayoutEditorView& view, QWidget* parent)
    : QWidget(parent), view_(view) {
    auto* column = laidOut<QVBoxLayout>(this, {16, 16, 16, 16}, 10);
    title_ = plainLabel({}, style::font(TextStyle::headline), style::primaryText(), this);
    column->addWidget(title_);
    subtitle_ = plainLabel({}, style::font(TextStyle::callout), style::secondaryText(), this);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);
    sizes_ = new QWidget(this);
    sizeRow_ = laidOut<QHBoxLayout>(sizes_, {}, 8);
    sizeRow_->addStretch();
    column->addWidget(sizes_);
    auto* remove =
        new QPushButton(symbolIcon(Symbol::trash, style::red()), "Remove from Phone", this);
    style::styled(remove);
    focusOnTabOnly(remove);
    style::setRole(remove, "destructive");
    remove->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(remove, &QPushButton::clicked, this, [this] {
        if (shown_) {
            view_.removeTile(*shown_);
        }
    });
    column->addWidget(remove);
}

void TileInspector::showTile(const veskcore::Tile& tile) {
    // Compared before shown_ is overwritten. Buttons stay for the same kind, so a showTile set off
    // by a size click does not delete the button being clicked.
    const bool sameKind = shown_ && shown_->kind == tile.kind;
    shown_ = tile;
    title_->setText(qText(tile.kind.title()));
    subtitle_->setText(qText(tile.kind.subtitle()));
    const auto sizes = tile.kind.sizes();
    // A single size leaves nothing to choose.
    sizes_->setVisible(sizes.size() >= 2);
    if (!sameKind) {
        for (QPushButton* button : sizeButtons_) {
            delete button;
        }
        sizeButtons_.clear();
        for (const veskcore::GridSize size : sizes) {
            auto* button = new QPushButton(QString("%1\u00d7%2").arg(size.w).arg(size.h), sizes_);
            button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            style::styled(button);
            focusOnTabOnly(button);
            connect(button, &QPushButton::clicked, this, [this, size] {
                if (shown_) {
                    view_.resizeTile(*shown_, size);
                }
            });
            // The row ends in a stretch; inserting at the number of buttons so far keeps each new
            // one before it.
            sizeRow_->insertWidget(static_cast<int>(sizeButtons_.size()), button);
            sizeButtons_.push_back(button);
        }
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        setTint(sizeButtons_[i], sizes[i] == tile.size() ? "accent" : "gray");
    }
}

}  // namespace brindlex
