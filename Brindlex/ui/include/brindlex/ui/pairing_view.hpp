#pragma once

#include <chrono>
#include <functional>

#include <QDialog>
#include <QString>

#include <brindlex/widget-kit/style.hpp>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace brindlex {

class Pairing;

// "Code expires in M:SS. It works only once." for the time left until `expiresAt`: whole seconds,
// cut towards zero, never below 0.
QString countdownText(std::chrono::system_clock::time_point expiresAt,
                      std::chrono::system_clock::time_point now);

// The "Pair Phone" window, 340 wide: the pairing code as a QR code with its countdown and
// "Cancel"; once a phone has paired, its name and "Close"; when the code is gone, "New Code".
// However the window closes, a code still shown is withdrawn, so that it cannot be used later.
class PairingView final : public QDialog {
    Q_OBJECT

  public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    static constexpr int windowWidth = 340;

    // `dismiss` closes the window "pairing".
    PairingView(Pairing& pairing, std::function<void()> dismiss,
                Now now = std::chrono::system_clock::now, QWidget* parent = nullptr);

    // Every close of the window ends here (its close box, Escape, "Close", "Cancel").
    void done(int result) override;

    QString countdown() const;

  protected:
    bool event(QEvent* event) override;

  private:
    void refresh();
    void tick();
    void clearContent();
    QLabel* addLabel(const QString& text, TextStyle style, Tint tint = Tint::primary);
    QPushButton* addButton(const QString& text, bool isDefault);

    Pairing& pairing_;
    std::function<void()> dismiss_;
    Now now_;
    QVBoxLayout* lines_;
    QTimer* timer_;
    QLabel* countdown_ = nullptr;
};

}  // namespace brindlex
