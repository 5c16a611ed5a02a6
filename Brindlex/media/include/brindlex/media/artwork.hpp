#pragma once

#include <optional>
#include <span>
#include <string>

#include <veskcore/records.hpp>

#include <brindlex/pictures/picture_reader.hpp>

namespace brindlex {

// The identifier of a picture's bytes: the first 8 bytes of their SHA-256, in 16 lower-case
// hexadecimal digits.
std::string artworkIdentifier(std::span<const std::uint8_t> bytes);

// The largest artwork read, in pixels a side: a cover is shown far smaller, and a picture that
// declares more is refused before any of it is decoded.
inline constexpr int largestArtworkSide = largestPictureSide;

// The picture as a JPEG (quality 72) of at most `side` pixels on its longer side, made by the
// picture reader: shrunk keeping its proportions, never enlarged. None when the bytes are no
// picture, declare more than largestArtworkSide a side, when a side would round to 0 pixels, or
// when the reader fails on them. Waits for the reader: never on the main thread.
std::optional<veskcore::Bytes> jpegThumbnail(PictureReader& pictures, veskcore::Bytes picture,
                                             double side);

}  // namespace brindlex
