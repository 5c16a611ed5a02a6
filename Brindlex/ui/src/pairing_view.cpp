/*
 * Shows one of three contents in the pairing dialog: the phone just paired, a code to scan with
 * its countdown, or the offer of a new code. Which one is decided in refresh(), which runs at each
 * change of the code or of the last paired name and rebuilds the whole content. Between rebuilds,
 * a timer only rewrites the countdown. However the dialog finishes, done() withdraws the pairing.
 */
#include <brindlex/ui/pairing_view.hpp>

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <brindlex/controller/pairing.hpp>
#include <brindlex/ui/qr_code_image.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "fit_height.hpp"

namespace brindlex {

namespace {

constexpr int padding = 28;
constexpr int spacing = 16;
constexpr int checkmarkSide = 64;

}  // namespace

QString countdownText(std::chrono::system_clock::time_point expiresAt,
                      std::chrono::system_clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expiresAt - now).count();
    // Past the expiry the difference is negative, and the text stays at 0:00. Parts of a second
    // are dropped and the seconds padded to two digits: 125.9 s left reads 2:05.
    const auto remaining = std::max<std::int64_t>(left, 0);
    return QString("Code expires in %1:%2. It works only once.")
        .arg(remaining / 60)
        .arg(remaining % 60, 2, 10, QLatin1Char('0'));
}

PairingView::PairingView(Pairing& pairing, std::function<void()> dismiss, Now now, QWidget* parent)
    : QDialog(parent),
      pairing_(pairing),
      dismiss_(std::move(dismiss)),
      now_(std::move(now)),
      lines_(new QVBoxLayout(this)),
      timer_(new QTimer(this)) {
    setWindowTitle("Pair Phone");
    setFixedWidth(windowWidth);
    lines_->setContentsMargins(padding, padding, padding, padding);
    lines_->setSpacing(spacing);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &PairingView::tick);
    connect(&pairing.code(), &ObservedSignal::changed, this, &PairingView::refresh);
    connect(&pairing.lastPairedName(), &ObservedSignal::changed, this, &PairingView::refresh);
    refresh();
}

// QDialog brings accepting, rejecting and Escape here, so the pairing is withdrawn without a
// handler for each.
void PairingView::done(int result) {
    pairing_.withdrawPairing();
    QDialog::done(result);
}

QString PairingView::countdown() const {
    return countdown_ ? countdown_->text() : QString();
}

bool PairingView::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight(*this);
    }
    return handled;
}

void PairingView::clearContent() {
    // The timer stops and the pointer is cleared before the label goes, so that neither tick() nor
    // countdown() can reach a label about to be deleted.
    timer_->stop();
    countdown_ = nullptr;
    // Later, not now: this may run inside the click of one of the buttons.
    while (QLayoutItem* item = lines_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // Taking an item out of the layout hands it to the caller. Deleting it leaves its widget
        // alone, which is why the widget is dealt with separately above.
        delete item;
    }
}

QLabel* PairingView::addLabel(const QString& text, TextStyle style, Tint tint) {
    auto* label = plainLabel(text, this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    applyStyle(*label, style, tint);
    lines_->addWidget(label);
    return label;
}

QPushButton* PairingView::addButton(const QString& text, bool isDefault) {
    auto* button = new QPushButton(controlText(text), this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // Cancel while the code is shown.
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    lines_->addWidget(button, 0, Qt::AlignHCenter);
    return button;
}

void PairingView::refresh() {
    clearContent();
    // The paired name is looked at first, so success is shown even if a code is still set.
    if (const auto& name = *pairing_.lastPairedName()) {
        auto* check = new QLabel(this);
        check->setPixmap(symbolIcon(Symbol::checkmarkCircleFill, tintColour(Tint::green, palette()))
                             .pixmap(QSize(checkmarkSide, checkmarkSide), devicePixelRatioF()));
        lines_->addWidget(check, 0, Qt::AlignHCenter);
        auto* paired = new PlainTextLabel(PlainTextLabel::Overflow::wrap, this);
        paired->setAlignment(Qt::AlignHCenter);
        paired->setText(outsideText(*name) + " paired");
        applyStyle(*paired, TextStyle::title2);
        lines_->addWidget(paired);
        connect(addButton("Close", true), &QPushButton::clicked, this, [this] { dismiss_(); });
    } else if (const auto& code = *pairing_.code()) {
        addLabel("Open Brindlex on your iPhone and scan this code", TextStyle::title3);
        lines_->addWidget(new QRCodeImage(code->qrText, this), 0, Qt::AlignHCenter);
        countdown_ = addLabel({}, TextStyle::callout, Tint::secondary);
        // The timer first fires after a full second, and until then the label would be empty.
        tick();
        timer_->start();
        connect(addButton("Cancel", false), &QPushButton::clicked, this, [this] {
            // Withdrawn here as well as in done(), since dismiss_ is the caller's function and
            // nothing in this class makes it finish the dialog.
            pairing_.withdrawPairing();
            dismiss_();
        });
    } else {
        addLabel("The code has expired.", TextStyle::title3);
        connect(addButton("New Code", true), &QPushButton::clicked, this,
                [this] { pairing_.startPairing(); });
    }
    // Each content has its own height, so the window is fitted after every rebuild.
    fitHeight(*this);
}

// Only the text changes here. When the time is up, the countdown stands at 0:00 until the code
// itself changes and refresh() offers a new one.
void PairingView::tick() {
    const auto& code = *pairing_.code();
    if (countdown_ && code) {
        countdown_->setText(countdownText(code->expiresAt, now_()));
    }
}

}  // namespace brindlex
