#include <brindlex/media/artwork.hpp>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <brindlex/pictures/picture_decoder.hpp>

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
    // A JPEG shrinks while it is decoded: a large cover is never decoded whole.
    const auto image = decodePicture(bytes, {.largest = {largestArtworkSide, largestArtworkSide}},
                                     [side](QSize size) {
                                         const double w = size.width();
                                         const double h = size.height();
                                         const double scale = std::min(side / std::max(w, h), 1.0);
                                         return QSize(static_cast<int>(std::lround(w * scale)),
                                                      static_cast<int>(std::lround(h * scale)));
                                     });
    if (!image) {
        return std::nullopt;
    }
    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(72);
    if (!writer.write(*image)) {
        return std::nullopt;
    }
    return veskcore::Bytes(jpeg.begin(), jpeg.end());
}

}  // namespace brindlex
