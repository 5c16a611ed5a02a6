#pragma once

#include <functional>

#include <QWidget>

#include <brindlex/runtime/test_access.hpp>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace brindlex {

class Switches;

// The switch "Messages from Phone" with a caption that says what it allows.
class PhonePromptsToggle final : public QWidget {
    Q_OBJECT

  public:
    explicit PhonePromptsToggle(Switches& switches, QWidget* parent = nullptr);

  private:
    void refresh();

    Switches& switches_;
    QCheckBox* toggle_;
    QLabel* caption_;
};

// The switch "Trackpad & Keyboard from Phone". While it is on, a hint under it says whether the
// desktop lets the app post input, asked when the hint appears and then every 2 s while it is on
// screen; nothing is asked while the switch is off or the panel closed.
class RemoteInputToggle final : public QWidget {
    Q_OBJECT

  public:
    // Whether the app may post pointer and keyboard events now.
    using Trusted = std::function<bool()>;

    static constexpr int recheckMilliseconds = 2000;

    // `askTrust` is what "Ask Again" does: it asks the desktop for that leave.
    RemoteInputToggle(Switches& switches, Trusted trusted, std::function<void()> askTrust,
                      QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    friend struct TestAccess<RemoteInputToggle>;

    void refresh();
    void recheck();

    Switches& switches_;
    Trusted trusted_;
    QCheckBox* toggle_;
    QLabel* trustedCaption_;
    QWidget* untrustedHint_;
    QTimer* timer_;
};

// The switch "Open at Login"; when the desktop refuses the change it shows the real state.
class LaunchAtLoginToggle final : public QWidget {
    Q_OBJECT

  public:
    explicit LaunchAtLoginToggle(Switches& switches, QWidget* parent = nullptr);

  private:
    Switches& switches_;
    QCheckBox* toggle_;
};

}  // namespace brindlex
