/*
 * Builds the app's main panel and keeps its status line and its list of phones in step with the
 * controller. The constructor lays out everything once; after that, signals from the controller
 * lead to refreshStatus() and refreshDevices(), which read the current values afresh instead of
 * taking them from the signal. Other windows and quitting are reached through the functions in the
 * dependencies. The width is fixed, and the height is fitted again whenever the layout asks for
 * it.
 */
#include <brindlex/ui/menu_content.hpp>

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/ui/claude_section.hpp>
#include <brindlex/ui/device_row.hpp>
#include <brindlex/ui/status_line.hpp>
#include <brindlex/ui/toggles.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "fit_height.hpp"

namespace brindlex {

namespace {

constexpr int padding = 14;
constexpr int spacing = 12;

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

}  // namespace

MenuContent::MenuContent(AgentController& controller, Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dependencies_(std::move(dependencies)),
      status_(new StatusLine(this)),
      devices_(new QWidget(this)),
      deviceLines_(new QVBoxLayout(devices_)),
      noDevices_(plainLabel("No paired phones yet.", devices_)),
      claude_(new ClaudeSection(controller.claudeHooks(), this)),
      pair_(new QPushButton(controlText("Pair New Phone\u2026"), this)) {
    setWindowTitle("Brindlex");
    setFixedWidth(panelWidth);
    deviceLines_->setContentsMargins(0, 0, 0, 0);
    deviceLines_->setSpacing(spacing);
    applyStyle(*noDevices_, TextStyle::body, Tint::secondary);
    // The "none" line takes index 0 of this layout for good, and refreshDevices() counts its
    // positions from there.
    deviceLines_->addWidget(noDevices_);

    const QColor text = tintColour(Tint::primary, palette());
    const auto windowButton = [&](const char* label, Symbol symbol, std::string_view id) {
        auto* button = new QPushButton(symbolIcon(symbol, text), controlText(label), this);
        // The id is kept as a view, not as a copy of its characters, so it must name text that
        // outlives the button, such as a constant.
        connect(button, &QPushButton::clicked, this, [this, id] { dependencies_.openWindow(id); });
        return button;
    };
    auto* layout = windowButton("Edit Phone Layout\u2026", Symbol::squareGrid3x3, layoutWindow);
    auto* launcher = windowButton("App Launcher\u2026", Symbol::appBadge, launcherWindow);

    pair_->setIcon(symbolIcon(Symbol::qrcode, text));
    connect(pair_, &QPushButton::clicked, this, [this] {
        // Pairing starts before its window opens: a pairing view made while there is no code would
        // begin with "The code has expired."
        controller_.pairing().startPairing();
        dependencies_.openWindow(pairingWindow);
    });

    auto* quit = new QPushButton(controlText("Quit Brindlex"), this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QPushButton::clicked, this, [this] { dependencies_.quit(); });

    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(padding, padding, padding, padding);
    lines->setSpacing(spacing);
    lines->addWidget(status_);
    lines->addWidget(separator(this));
    lines->addWidget(devices_);
    lines->addWidget(separator(this));
    lines->addWidget(claude_);
    lines->addWidget(separator(this));
    lines->addWidget(layout, 0, Qt::AlignLeft);
    lines->addWidget(launcher, 0, Qt::AlignLeft);
    lines->addWidget(separator(this));
    lines->addWidget(pair_, 0, Qt::AlignLeft);
    lines->addWidget(separator(this));
    lines->addWidget(new PhonePromptsToggle(controller.switches(), this));
    lines->addWidget(new RemoteInputToggle(controller.switches(), dependencies_.inputTrusted,
                                           dependencies_.askInputTrust, this));
    lines->addWidget(separator(this));
    lines->addWidget(new LaunchAtLoginToggle(controller.switches(), this));
    lines->addWidget(quit, 0, Qt::AlignLeft);

    connect(&controller.status(), &ObservedSignal::changed, this, &MenuContent::refreshStatus);
    // The connected phones feed both displays: their number goes into the status line, and each
    // row shows whether its own phone is among them.
    connect(&controller.pairing().connected(), &ObservedSignal::changed, this, [this] {
        refreshStatus();
        refreshDevices();
    });
    connect(&controller.pairing().pairedDevices(), &ObservedSignal::changed, this,
            &MenuContent::refreshDevices);
    refreshStatus();
    refreshDevices();
    // Gives the panel its right height before it is first shown, so that whoever places it can
    // count on its size.
    fitHeight(*this);
}

// The base class handles the request first. As the height is fixed, the panel would otherwise keep
// its old one when a phone is added or the hint of a toggle appears.
bool MenuContent::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight(*this);
    }
    return handled;
}

void MenuContent::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (windowType() == Qt::Popup || windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // A frameless popup needs an edge of its own against a background of its colour.
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel pen draws the right and bottom edges just past the rectangle. In a widget
        // 300 wide, the unadjusted edge would fall on column 300, outside the columns 0 to 299,
        // and be cut off.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void MenuContent::refreshStatus() {
    const auto& status = *controller_.status();
    status_->setStatus(status, static_cast<int>(controller_.pairing().connected()->size()));
    // A new phone can be paired only while the agent is running; in any other status the button is
    // greyed out.
    pair_->setEnabled(std::holds_alternative<AgentController::Running>(status));
}

void MenuContent::refreshDevices() {
    // Rows are updated in place: a phone reconnecting in a burst reports each connection and each
    // end, and building every row anew for each report left the memory of thousands of rows with
    // the allocator.
    const auto& devices = *controller_.pairing().pairedDevices();
    const auto& connected = *controller_.pairing().connected();
    std::vector<DeviceRow*> rows;
    rows.reserve(devices.size());
    for (const auto& device : devices) {
        // A phone is recognised by its spki, so a changed name updates its row instead of
        // replacing it. The null check skips rows that an earlier device in this loop has already
        // taken.
        const auto kept = std::find_if(rows_.begin(), rows_.end(), [&](const DeviceRow* row) {
            return row != nullptr && row->spki() == device.spki;
        });
        DeviceRow* row = nullptr;
        if (kept != rows_.end()) {
            // Taking a row leaves null in its place, so what is still set after the loop belongs
            // to phones no longer paired. With rows A, B, C and devices C, A, D, the rows C and A
            // are reused, D is made and B is left over.
            row = std::exchange(*kept, nullptr);
            row->update(device, connected.contains(device.spki));
        } else {
            // The callback needs a copy of its own, because it can run long after this list of
            // devices has changed.
            const std::string spki = device.spki;
            row = new DeviceRow(
                device, connected.contains(spki),
                [this, spki] { controller_.pairing().removeDevice(spki); }, devices_);
        }
        rows.push_back(row);
    }
    for (DeviceRow* gone : rows_) {
        if (gone != nullptr) {
            // Later: this may run inside the click of its own button.
            deviceLines_->removeWidget(gone);
            // Deletion waits for the event loop, and until then the row is still a child of
            // devices_. Hiding it now keeps it from being seen outside the layout.
            gone->hide();
            gone->deleteLater();
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // After the "none" line, which stays in the layout, hidden.
        const int at = static_cast<int>(i) + 1;
        // Only rows out of place are moved. Going on with the example, the layout holds the "none"
        // line, A, C once B is gone: C moves from 2 to 1, which puts A at 2, where it belongs. The
        // new row D isn't in the layout yet, so its index is -1 and it is inserted at 3.
        if (deviceLines_->indexOf(rows[i]) != at) {
            deviceLines_->removeWidget(rows[i]);
            deviceLines_->insertWidget(at, rows[i]);
        }
    }
    // From here on rows_ has the order of the devices and no nulls, which the next call starts
    // from.
    rows_ = std::move(rows);
    noDevices_->setVisible(rows_.empty());
}

}  // namespace brindlex
