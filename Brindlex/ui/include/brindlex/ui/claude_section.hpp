#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace brindlex {

class ClaudeHooks;
class PlainTextLabel;

// Claude Code in the panel: whether the app's hooks are connected, the one action that fits
// (connect after a confirmation, disconnect, or repair), and the last failure. Re-reads the hooks'
// state each time it comes on screen.
class ClaudeSection final : public QWidget {
    Q_OBJECT

  public:
    explicit ClaudeSection(ClaudeHooks& hooks, QWidget* parent = nullptr);

    // The confirmation "Connect to Claude Code?" while it is showing, else none.
    QMessageBox* confirmation() const { return confirmation_; }

  signals:
    // The confirmation went, by either of its buttons or its close box, after its action ran.
    void confirmationAnswered();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void confirmConnect();

    ClaudeHooks& hooks_;
    QLabel* state_;
    QWidget* notInstalled_;
    QPushButton* disconnect_;
    QPushButton* repair_;
    PlainTextLabel* error_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace brindlex
