#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace brindlex {

// The one way the app decodes a picture from outside: a player's artwork, a phone's mirror frames
// and tile pictures, an application's icon. The size the picture's header declares is read first,
// and a picture that declares more than its bound is refused before any of it is decoded: a few
// hundred bytes can declare gigabytes, and a progressive JPEG's decoder sets aside the whole
// declared picture's coefficients whatever smaller size it is asked to decode to.

// No picture from outside is decoded larger than this a side, whatever its caller allows: the
// largest the app needs, a phone's whole screen, is smaller. Qt's own limit on what a decoder may
// allocate is kept to one picture of this size at 16 bits a channel.
inline constexpr int largestPictureSide = 4096;

enum class PictureFormat {
    // Whatever Qt's readers recognise in the bytes, turned as its orientation tag says.
    any,
    // One whole JPEG, as stored: bytes that end before its end-of-image marker are refused (Qt's
    // decoder would fill the rest with grey and call it whole), and whatever follows that marker
    // is not read.
    jpeg,
};

struct PictureBounds {
    QSize largest;  // in pixels a side, as declared; at most largestPictureSide
    PictureFormat format = PictureFormat::any;
};

// The size the bytes declare, read from their header alone; none when they are no picture of the
// format, or declare no size.
std::optional<QSize> declaredPictureSize(std::span<const std::uint8_t> bytes, PictureFormat format);

// Gives, from the declared size, the size to decode to: a JPEG shrinks while it decodes, and a
// scalable picture is drawn sharp at it. An empty size refuses the picture.
using PictureScale = std::function<QSize(QSize declared)>;

// The picture; none when the bytes are no picture of the format, declare no size or more than the
// bound, or fail to decode. Any thread may call it.
std::optional<QImage> decodePicture(std::span<const std::uint8_t> bytes,
                                    const PictureBounds& bounds, const PictureScale& scale = {});

// Qt's bytes as the decoder reads them, without a copy.
inline std::span<const std::uint8_t> pictureBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()),
            static_cast<std::size_t>(bytes.size())};
}

}  // namespace brindlex
