/*
 * Draws one paired phone as a row with an icon, its name over its connection state, and a Remove
 * button. The row keeps the phone's spki so that the panel can find it again and call update()
 * instead of building a new one. Removal is left to the callback given at construction.
 */
#include <brindlex/ui/device_row.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {

DeviceRow::DeviceRow(const veskcore::PairedDeviceRecord& device, bool isConnected,
                     std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent),
      spki_(device.spki),
      name_(new PlainTextLabel(PlainTextLabel::Overflow::elide, this)),
      state_(plainLabel({}, this)),
      remove_(new QPushButton(controlText("Remove"), this)) {
    auto* icon = new QLabel(this);
    // The icon follows the font: a text height of 16 gives a side of 20. The device pixel ratio
    // passed below keeps it sharp on scaled screens.
    const int side = fontMetrics().height() + 4;
    icon->setPixmap(symbolIcon(Symbol::iphone, tintColour(Tint::primary, palette()))
                        .pixmap(QSize(side, side), devicePixelRatioF()));

    update(device, isConnected);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(name_);
    lines->addWidget(state_);

    showAsText(*remove_);
    applyStyle(*remove_, TextStyle::body, Tint::red);
    remove_->setToolTip("Forget this phone. You'll need to pair it again to reconnect.");
    connect(remove_, &QPushButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
}

// Touches only the labels whose content differs, since a reconnecting phone can cause many calls
// in a row. For the constructor's call to fill the state label, shownConnected_ must start out
// equal to neither true nor false.
void DeviceRow::update(const veskcore::PairedDeviceRecord& device, bool isConnected) {
    const QString name = outsideText(device.name);
    if (name_->text() != name) {
        name_->setText(name);
    }
    if (shownConnected_ != isConnected) {
        shownConnected_ = isConnected;
        state_->setText(isConnected ? "connected" : "not connected");
        applyStyle(*state_, TextStyle::caption, isConnected ? Tint::green : Tint::secondary);
    }
}

}  // namespace brindlex
