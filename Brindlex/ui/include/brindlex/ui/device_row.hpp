#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include <veskcore/records.hpp>

class QLabel;
class QPushButton;

namespace brindlex {

class PlainTextLabel;

// A paired phone in the panel: its name as the phone gave it, whether it is connected, and a
// button that forgets it at once. The panel keeps a phone's row while the phone stays paired and
// updates it in place.
class DeviceRow final : public QWidget {
    Q_OBJECT

  public:
    DeviceRow(const veskcore::PairedDeviceRecord& device, bool isConnected,
              std::function<void()> onRemove, QWidget* parent = nullptr);

    // Shows the phone's name and state now; the spki stays the row's.
    void update(const veskcore::PairedDeviceRecord& device, bool isConnected);

    const std::string& spki() const { return spki_; }
    QPushButton& removeButton() const { return *remove_; }

  private:
    std::string spki_;
    PlainTextLabel* name_;
    QLabel* state_;
    std::optional<bool> shownConnected_;
    QPushButton* remove_;
};

}  // namespace brindlex
