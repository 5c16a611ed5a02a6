#include <brindlex/media/artwork.hpp>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace brindlex {

std::string artworkIdentifier(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < 8; ++i) {
        id += digits[digest[i] >> 4];
        id += digits[digest[i] & 0xf];
    }
    return id;
}

std::optional<veskcore::Bytes> jpegThumbnail(std::span<const std::uint8_t> bytes, double side) {
    // The reader decodes from the caller's bytes without a copy.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer input;
    input.setData(data);
    QImageReader reader(&input);
    QImage image;
    QSize size = reader.size();
    if (!size.isValid()) {  // a format that tells its size only once decoded
        image = reader.read();
        size = image.size();
    }
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0) {
        return std::nullopt;
    }
    const double scale = std::min(side / std::max(w, h), 1.0);
    const QSize pixels(static_cast<int>(std::lround(w * scale)),
                       static_cast<int>(std::lround(h * scale)));
    if (pixels.isEmpty()) {
        return std::nullopt;
    }
    if (image.isNull()) {
        // A JPEG shrinks while it is decoded: a large cover is never decoded whole.
        reader.setScaledSize(pixels);
        image = reader.read();
    }
    if (image.isNull()) {
        return std::nullopt;
    }
    if (image.size() != pixels) {
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(72);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return veskcore::Bytes(jpeg.begin(), jpeg.end());
}

}  // namespace brindlex
