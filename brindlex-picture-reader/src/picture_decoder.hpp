#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <brindlex/picture-reader/picture_request.hpp>

namespace brindlex {

// How the picture reader decodes a picture from outside: a player's artwork, a phone's mirror
// frames and tile pictures, an application's icon. The size the picture's header declares is read
// first, and a picture that declares more than its bound is refused before any of it is decoded: a
// few hundred bytes can declare gigabytes, and a progressive JPEG's decoder sets aside the whole
// declared picture's coefficients whatever smaller size it is asked to decode to. What a header
// cannot tell (a compressed document's real length, the pictures inside an icon file, the scans
// of a progressive JPEG) the reader's process limits hold.
//
// Qt's own limit on what a decoder may allocate is kept to one picture of largestPictureSide a
// side at 16 bits a channel.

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
