#pragma once

#include <optional>
#include <string_view>

#include <QImage>
#include <QWidget>

#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

// The QR code (ISO/IEC 18004) of a text: its UTF-8 bytes in 8-bit mode with error correction
// level M, each module 8 × 8 pixels, dark on white inside a white quiet zone of 4 modules. None
// when the text is too long for any QR code.
std::optional<QImage> makeQrImage(std::string_view text);

// A QR code at 240 × 240, drawn without smoothing so that each module stays a sharp square; a
// grey square in its place when the text makes no code. Its accessible name is "Pairing code".
class QRCodeImage final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int side = 240;

    explicit QRCodeImage(std::string_view text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    friend struct TestAccess<QRCodeImage>;

    std::optional<QImage> image_;
};

}  // namespace brindlex
