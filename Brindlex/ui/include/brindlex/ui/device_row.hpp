#pragma once

#include <functional>

#include <QWidget>

#include <veskcore/records.hpp>

class QPushButton;

namespace brindlex {

class PlainTextLabel;

// A paired phone in the panel: its name as the phone gave it, whether it is connected, and a
// button that forgets it at once.
class DeviceRow final : public QWidget {
    Q_OBJECT

  public:
    DeviceRow(const veskcore::PairedDeviceRecord& device, bool isConnected,
              std::function<void()> onRemove, QWidget* parent = nullptr);

    const std::string& spki() const { return spki_; }
    QPushButton& removeButton() const { return *remove_; }

  private:
    std::string spki_;
    QPushButton* remove_;
};

}  // namespace brindlex
