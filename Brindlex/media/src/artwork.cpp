/*
 * Names pictures by a hash of their bytes and has the picture reader turn them into small JPEG
 * thumbnails.
 */
#include <brindlex/media/artwork.hpp>

#include <openssl/sha.h>

#include <array>
#include <cmath>

namespace brindlex {

std::string artworkIdentifier(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    constexpr char digits[] = "0123456789abcdef";
    std::string id;
    // Eight bytes of the digest, two hex digits each, high half first: a byte 0xa7 adds "a7", and
    // the id is 16 characters long.
    for (std::size_t i = 0; i < 8; ++i) {
        id += digits[digest[i] >> 4];
        id += digits[digest[i] & 0xf];
    }
    return id;
}

std::optional<veskcore::Bytes> jpegThumbnail(PictureReader& pictures, veskcore::Bytes picture,
                                             double side) {
    PictureRequest request;
    request.bytes = std::move(picture);
    request.largest = {largestArtworkSide, largestArtworkSide};
    request.shape = PictureShape::thumbnail;
    request.side = static_cast<int>(std::lround(side));
    request.output = PictureOutput::jpeg;
    request.quality = 72;
    auto answer = pictures.read(std::move(request));
    // Every outcome but a picture becomes nullopt; the caller learns no reason.
    if (answer.outcome != PictureOutcome::picture) {
        return std::nullopt;
    }
    return veskcore::Bytes(answer.encoded.begin(), answer.encoded.end());
}

}  // namespace brindlex
