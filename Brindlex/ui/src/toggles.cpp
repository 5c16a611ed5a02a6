/*
 * Three settings switches, each a checkbox tied both ways to an observed field: a change of the
 * box calls the setter in Switches, and a change of the field updates the box. Two of them also
 * show captions that follow the field. The remote input switch additionally polls whether input is
 * permitted, but only while it is on and visible, and shows either the normal caption or a hint
 * with a button to ask again.
 */
#include <brindlex/ui/toggles.hpp>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <brindlex/controller/switches.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/style.hpp>

namespace brindlex {

namespace {

QLabel* caption(const QString& text, Tint tint, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyStyle(*label, TextStyle::caption, tint);
    return label;
}

// Constructing the layout with the owner installs it there, so call this once per widget.
QVBoxLayout* stack(QWidget* owner) {
    auto* lines = new QVBoxLayout(owner);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    return lines;
}

// A switch that shows an observed field and writes it when the box changes away from the field,
// whoever changed it: a click, a key, or assistive technology's action, which emits no `clicked`.
// The field's own changes reach the box equal to the field, so they are never written back.
QCheckBox* boundSwitch(const QString& text, const Observed<bool>& field,
                       std::function<void(bool)> write, QWidget* owner) {
    auto* toggle = new QCheckBox(controlText(text), owner);
    // Set before the connections exist, so the initial state is not taken for a user's change.
    toggle->setChecked(*field);
    QObject::connect(toggle, &QCheckBox::toggled, owner,
                     [&field, write = std::move(write)](bool on) {
                         // A click that ticks the box while the field is false calls write(true).
                         // If the field then turns true, setChecked(true) finds the box already
                         // ticked and emits nothing, which ends the round. Both lambdas refer to
                         // the field, so it must outlive these connections.
                         if (on != *field) {
                             write(on);
                         }
                     });
    QObject::connect(&field, &ObservedSignal::changed, toggle,
                     [toggle, &field] { toggle->setChecked(*field); });
    return toggle;
}

}  // namespace

PhonePromptsToggle::PhonePromptsToggle(Switches& switches, QWidget* parent)
    : QWidget(parent), switches_(switches) {
    toggle_ = boundSwitch(
        "Messages from Phone", switches.phonePrompts(),
        [this](bool on) { switches_.setPhonePrompts(on); }, this);
    caption_ = caption({}, Tint::secondary, this);
    auto* lines = stack(this);
    lines->addWidget(toggle_, 0, Qt::AlignLeft);
    lines->addWidget(caption_);
    connect(&switches.phonePrompts(), &ObservedSignal::changed, this, &PhonePromptsToggle::refresh);
    // The caption was created empty; this first call fills it, since `changed` reports only later
    // changes.
    refresh();
}

void PhonePromptsToggle::refresh() {
    caption_->setText(*switches_.phonePrompts()
                          ? "On: a paired phone can type into your Claude sessions."
                          : "Off: the phone can read your sessions but not type into them.");
}

RemoteInputToggle::RemoteInputToggle(Switches& switches, Trusted trusted,
                                     std::function<void()> askTrust, QWidget* parent)
    : QWidget(parent),
      switches_(switches),
      trusted_(std::move(trusted)),
      trustedCaption_(caption("On: a paired phone can control the pointer and keyboard.",
                              Tint::secondary, this)),
      untrustedHint_(new QWidget(this)),
      timer_(new QTimer(this)) {
    toggle_ = boundSwitch(
        "Trackpad & Keyboard from Phone", switches.remoteInput(),
        [this](bool on) { switches_.setRemoteInput(on); }, this);

    auto* needed = caption("Remote input needs your permission on this computer", Tint::orange,
                           untrustedHint_);
    // No settings page grants this on Linux: the desktop asks the user itself where it asks at all
    // (the portal's dialog on Wayland).
    auto* askAgain = new QPushButton(controlText("Ask Again"), untrustedHint_);
    applyStyle(*askAgain, TextStyle::caption);
    // The answer is not read here: the hint goes away at a later recheck, once trusted_ returns
    // true.
    connect(askAgain, &QPushButton::clicked, this, std::move(askTrust));
    auto* hintLines = stack(untrustedHint_);
    hintLines->addWidget(needed);
    hintLines->addWidget(askAgain, 0, Qt::AlignLeft);

    auto* lines = stack(this);
    lines->addWidget(toggle_, 0, Qt::AlignLeft);
    lines->addWidget(trustedCaption_);
    lines->addWidget(untrustedHint_);

    timer_->setInterval(recheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, &RemoteInputToggle::recheck);
    connect(&switches.remoteInput(), &ObservedSignal::changed, this, &RemoteInputToggle::refresh);
    // The widget is not visible yet, so this starts no timer and does not call trusted_; with the
    // switch off it hides both captions. The first check comes with showEvent.
    refresh();
}

void RemoteInputToggle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void RemoteInputToggle::hideEvent(QHideEvent* event) {
    // A hidden widget stops polling; the refresh in showEvent checks again at once and restarts
    // the timer.
    timer_->stop();
    QWidget::hideEvent(event);
}

void RemoteInputToggle::refresh() {
    const bool on = *switches_.remoteInput();
    if (on && isVisible()) {
        // An active timer is left alone, so repeated calls neither restart its interval nor add
        // checks. On a fresh start, recheck runs first so that the captions are right without
        // waiting for the first tick.
        if (!timer_->isActive()) {
            recheck();
            timer_->start();
        }
    } else {
        timer_->stop();
    }
    if (!on) {
        trustedCaption_->hide();
        untrustedHint_->hide();
    }
}

// Shows exactly one of the two captions. It does not look at the switch itself, so it relies on
// refresh stopping the timer when the switch goes off; a tick after that would bring a caption
// back.
void RemoteInputToggle::recheck() {
    const bool trusted = trusted_();
    trustedCaption_->setVisible(trusted);
    untrustedHint_->setVisible(!trusted);
}

LaunchAtLoginToggle::LaunchAtLoginToggle(Switches& switches, QWidget* parent)
    : QWidget(parent), switches_(switches) {
    toggle_ = boundSwitch(
        "Open at Login", switches.launchAtLogin(),
        [this](bool on) { switches_.setLaunchAtLogin(on); }, this);
    stack(this)->addWidget(toggle_, 0, Qt::AlignLeft);
}

}  // namespace brindlex
