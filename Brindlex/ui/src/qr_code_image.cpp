/*
 * Turns text into a QR code picture and shows it in a square widget of fixed size. The picture is
 * made once, in the constructor, and kept as an optional; painting draws that stored image, or a
 * faint grey square when the encoder returned nothing.
 */
#include <brindlex/ui/qr_code_image.hpp>

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include <QPainter>

#include <brindlex/widget-kit/style.hpp>

namespace brindlex {

namespace {

constexpr int moduleScale = 8;
constexpr int quietZone = 4;  // modules

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> makeQrImage(std::string_view text) {
    // Version 0 lets the encoder pick the smallest that holds the bytes.
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code) {
        return std::nullopt;
    }
    const int modules = code->width;
    // The quiet zone is added on both sides: a 21-module code gives (21 + 8) * 8 = 232 pixels.
    const int side = (modules + 2 * quietZone) * moduleScale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit says dark or light; the encoder keeps other flags in the rest of
            // the byte.
            if ((code->data[y * modules + x] & 1) == 0) {
                continue;
            }
            for (int row = 0; row < moduleScale; ++row) {
                uchar* line = image.scanLine((quietZone + y) * moduleScale + row);
                std::fill_n(line + (quietZone + x) * moduleScale, moduleScale, uchar{0});
            }
        }
    }
    return image;
}

QRCodeImage::QRCodeImage(std::string_view text, QWidget* parent)
    : QWidget(parent), image_(makeQrImage(text)) {
    setFixedSize(side, side);
    setAccessibleName("Pairing code");
}

void QRCodeImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!image_) {
        QColor grey = tintColour(Tint::secondary, palette());
        grey.setAlphaF(grey.alphaF() * 0.2f);
        painter.fillRect(rect(), grey);
        return;
    }
    // Without smoothing, module edges stay sharp when the image is scaled to the widget.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), *image_);
}

}  // namespace brindlex
