#include <brindlex/pictures-doubles/picture_fixtures.hpp>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace brindlex {

QByteArray jpegOf(const QImage& image, int quality, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray jpegPicture(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return jpegOf(image, -1, progressive);
}

QByteArray pngPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegDeclaring(QSize declared, bool progressive) {
    QByteArray bytes = jpegPicture({16, 16}, progressive);
    const auto marker = static_cast<char>(progressive ? 0xC2 : 0xC0);
    for (qsizetype i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == '\xFF' && bytes[i + 1] == marker) {
            // Start of frame: its length, precision, then height and width.
            bytes[i + 5] = static_cast<char>(declared.height() >> 8);
            bytes[i + 6] = static_cast<char>(declared.height());
            bytes[i + 7] = static_cast<char>(declared.width() >> 8);
            bytes[i + 8] = static_cast<char>(declared.width());
            break;
        }
    }
    return bytes;
}

}  // namespace brindlex
