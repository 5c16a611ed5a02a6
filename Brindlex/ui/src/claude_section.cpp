/*
 * Shows how the hooks stand and offers the action that fits: connect, disconnect or repair. The
 * constructor builds the widgets for all three states at once, and refresh() later only relabels,
 * shows or hides them. The buttons don't touch the display themselves: they call ClaudeHooks,
 * whose state and error signals lead back to refresh(). Connecting from scratch first goes through
 * a message box, and its answer is also announced with confirmationAnswered, so that the menu bar
 * item can bring the panel back.
 */
#include <brindlex/ui/claude_section.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <brindlex/controller/claude_hooks.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {

namespace {

// These are promises about what connectHooks() writes and backs up. A change there has to be
// matched in this text, since the user agrees on the strength of it.
const char* const confirmationMessage =
    "Brindlex adds its hooks to ~/.claude/settings.json. A backup of the file is saved as "
    "settings.json.brindlex-backup; your other settings are left untouched. If the phone doesn't "
    "answer, Claude asks in the terminal as usual; nothing is ever approved automatically. New "
    "Claude sessions pick up the change; sessions already open don't.";

}  // namespace

ClaudeSection::ClaudeSection(ClaudeHooks& hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(hooks),
      state_(plainLabel({}, this)),
      notInstalled_(new QWidget(this)),
      disconnect_(new QPushButton(controlText("Disconnect"), this)),
      repair_(new QPushButton(controlText("Repair Connection"), this)),
      error_(new PlainTextLabel(PlainTextLabel::Overflow::wrap, this)) {
    auto* title = plainLabel("Claude Code", this);
    applyStyle(*title, TextStyle::headline);
    auto* header = new QHBoxLayout;
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(state_, 0, Qt::AlignVCenter);

    auto* hint =
        plainLabel("Connect to see sessions and permission requests on your phone.", notInstalled_);
    hint->setWordWrap(true);
    applyStyle(*hint, TextStyle::caption, Tint::secondary);
    auto* connectButton =
        new QPushButton(controlText("Connect to Claude Code\u2026"), notInstalled_);
    connect(connectButton, &QPushButton::clicked, this, &ClaudeSection::confirmConnect);
    auto* notInstalledLines = new QVBoxLayout(notInstalled_);
    notInstalledLines->setContentsMargins(0, 0, 0, 0);
    notInstalledLines->setSpacing(6);
    notInstalledLines->addWidget(hint);
    notInstalledLines->addWidget(connectButton, 0, Qt::AlignLeft);

    showAsText(*disconnect_);
    applyStyle(*disconnect_, TextStyle::body, Tint::red);
    connect(disconnect_, &QPushButton::clicked, this, [this] { hooks_.disconnectHooks(); });
    // Repairing makes the same call as connecting, but without the confirmation.
    connect(repair_, &QPushButton::clicked, this, [this] { hooks_.connectHooks(); });
    applyStyle(*error_, TextStyle::caption, Tint::red);

    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addLayout(header);
    lines->addWidget(notInstalled_);
    lines->addWidget(disconnect_, 0, Qt::AlignLeft);
    lines->addWidget(repair_, 0, Qt::AlignLeft);
    lines->addWidget(error_);

    // State and error are watched separately because either can change alone: a failed action may
    // leave the state as it was and still have an error to show.
    connect(&hooks.state(), &ObservedSignal::changed, this, &ClaudeSection::refresh);
    connect(&hooks.error(), &ObservedSignal::changed, this, &ClaudeSection::refresh);
    // The signals report only later changes, so the first display has to be filled in by hand.
    // Until then all three action widgets would count as visible.
    refresh();
}

// The hooks are asked to refresh each time the section appears, as their settings live in a file
// that can change while the panel is closed. A change found this way comes back through the
// signals.
void ClaudeSection::showEvent(QShowEvent* event) {
    hooks_.refresh(false);
    QWidget::showEvent(event);
}

void ClaudeSection::refresh() {
    using State = veskcore::ClaudeHooksState;
    const State hooks = *hooks_.state();
    switch (hooks) {
        case State::notInstalled:
            state_->setText("not connected");
            applyStyle(*state_, TextStyle::caption, Tint::secondary);
            break;
        case State::installed:
            state_->setText("connected");
            applyStyle(*state_, TextStyle::caption, Tint::green);
            break;
        case State::outdated:
            state_->setText("needs repair");
            applyStyle(*state_, TextStyle::caption, Tint::orange);
            break;
    }
    // Each of the three states shows exactly one of these widgets. A new state needs a case above
    // and a widget here, or the section would offer no action for it.
    notInstalled_->setVisible(hooks == State::notInstalled);
    disconnect_->setVisible(hooks == State::installed);
    repair_->setVisible(hooks == State::outdated);
    // The error line doesn't depend on the state, so it can stand under any of the three actions.
    // Without an error it is hidden as well as emptied, and so takes no room in the layout.
    const auto& error = *hooks_.error();
    error_->setText(error ? outsideText(*error, true) : QString());
    error_->setVisible(error.has_value());
}

// Keeps at most one confirmation open: a second click raises the box that is there. Nothing here
// resets confirmation_, so it must turn null by itself when the box deletes itself on closing.
void ClaudeSection::confirmConnect() {
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Connect to Claude Code?");
    // The alert's title, in bold above its message; a text of the app's own, so markup is safe.
    box->setTextFormat(Qt::RichText);
    box->setText("<b>Connect to Claude Code?</b>");
    box->setInformativeText(confirmationMessage);
    box->setIconPixmap(menuBarIcon().pixmap(48));
    QPushButton* connectButton = box->addButton(controlText("Connect"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(controlText("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(connectButton);
    box->setEscapeButton(cancel);
    // Any way of closing other than the Connect button, Escape included, counts as a no. The
    // signal goes out after either answer, because the panel has to return in both cases.
    connect(box, &QDialog::finished, this, [this, box, connectButton] {
        if (box->clickedButton() == connectButton) {
            hooks_.connectHooks();
        }
        emit confirmationAnswered();
    });
    confirmation_ = box;
    // Shown without waiting, so this method returns at once and the answer arrives through the
    // handler above.
    box->show();
}

}  // namespace brindlex
