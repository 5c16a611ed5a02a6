/*
 * Checks the decoder's two functions on generated pictures: a declared size over the caller's
 * bound or the fixed ceiling gives no picture, the header's size can be read on its own, and a
 * scale callback settles the decoded size. The two table tests run one decode a row and compare
 * sizes as text, with the row's name in the trace.
 */
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <brindlex/pictures-doubles/picture_fixtures.hpp>

#include "picture_decoder.hpp"

namespace brindlex {
namespace {

// Gives a refusal a text of its own, so that a failed comparison shows both sides readably.
std::string text(const std::optional<QSize>& size) {
    return size ? std::to_string(size->width()) + "x" + std::to_string(size->height()) : "none";
}

TEST(PictureDecoder, RefusesPicturesDeclaringMoreThanTheirBoundBeforeDecoding) {
    const QSize ceiling(largestPictureSide, largestPictureSide);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize largest;
        PictureFormat format;
        // The size expected back, or nothing when the picture must be refused.
        std::optional<QSize> decoded;
    };
    // Bounds are inclusive: 4096 passes and 4097 does not, even when the caller allows 9000. The
    // 5790 row needs 5790 × 5790 × 4 = 134,096,400 bytes, just under 128 megabytes, so at 4 bytes
    // a pixel Qt's limit alone would let it through.
    const Case cases[] = {
        // A few hundred bytes that would take gigabytes and minutes: refused, not decoded.
        {"a progressive JPEG declaring 40000x40000", jpegDeclaring({40000, 40000}, true), ceiling,
         PictureFormat::any, std::nullopt},
        {"the same as a whole JPEG", jpegDeclaring({40000, 40000}, true), ceiling,
         PictureFormat::jpeg, std::nullopt},
        {"a baseline JPEG declaring 5790x5790", jpegDeclaring({5790, 5790}), ceiling,
         PictureFormat::jpeg, std::nullopt},
        {"one pixel too wide", jpegPicture({4097, 8}), ceiling, PictureFormat::any, std::nullopt},
        {"one pixel too high", pngPicture({8, 4097}), ceiling, PictureFormat::any, std::nullopt},
        {"as large as allowed", jpegPicture({4096, 8}), ceiling, PictureFormat::any,
         QSize(4096, 8)},
        {"within the caller's bound",
         pngPicture({300, 100}),
         {300, 100},
         PictureFormat::any,
         QSize(300, 100)},
        {"over the caller's bound",
         pngPicture({301, 100}),
         {300, 100},
         PictureFormat::any,
         std::nullopt},
        {"over the ceiling, whatever the caller allows",
         jpegPicture({4097, 8}),
         {9000, 9000},
         PictureFormat::any,
         std::nullopt},
        {"a PNG where a JPEG is wanted", pngPicture({8, 8}), ceiling, PictureFormat::jpeg,
         std::nullopt},
        {"no picture", QByteArray("{\"title\":\"Song\"}"), ceiling, PictureFormat::any,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a scale, an accepted picture comes back at its declared size.
        const auto image = decodePicture(pictureBytes(c.bytes), {c.largest, c.format});
        EXPECT_EQ(text(image ? std::optional(image->size()) : std::nullopt), text(c.decoded));
    }
    // Qt's own guard stays set, at one picture of the ceiling's size.
    EXPECT_EQ(QImageReader::allocationLimit(), 128);
}

TEST(PictureDecoder, ReadsTheDeclaredSizeFromTheHeaderAlone) {
    // No bound applies here: a size that decodePicture would refuse is still reported, which lets
    // answerPicture say how large an over picture is.
    EXPECT_EQ(
        declaredPictureSize(pictureBytes(jpegDeclaring({40000, 40000}, true)), PictureFormat::jpeg),
        QSize(40000, 40000));
    EXPECT_EQ(declaredPictureSize(pictureBytes(pngPicture({30, 20})), PictureFormat::any),
              QSize(30, 20));
    // The PNG has a readable size, but it does not start with the JPEG marker FF D8, so jpegLength
    // gives none.
    EXPECT_EQ(declaredPictureSize(pictureBytes(pngPicture({30, 20})), PictureFormat::jpeg),
              std::nullopt);
    const QByteArray jpeg = jpegPicture({30, 20});
    // The header is still whole, but with the last two bytes gone jpegLength finds no end marker.
    EXPECT_EQ(declaredPictureSize(pictureBytes(jpeg.first(jpeg.size() - 2)), PictureFormat::jpeg),
              std::nullopt);  // cut before its end marker
}

TEST(PictureDecoder, DecodesAtTheSizeTheScaleGivesFromTheDeclaredOne) {
    const QSize ceiling(largestPictureSide, largestPictureSide);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize scaled;
        std::optional<QSize> decoded;
    };
    // The 40000 row is refused before its scale is asked for. The last two rows are refused
    // because of what the scale returns: an empty size, and a width of 8192 over the ceiling,
    // although the 40 by 20 picture itself fits.
    const Case cases[] = {
        {"a JPEG shrunk", jpegPicture({400, 200}), {100, 50}, QSize(100, 50)},
        {"a PNG grown", pngPicture({40, 20}), {80, 40}, QSize(80, 40)},
        {"the bomb, however small the scale",
         jpegDeclaring({40000, 40000}, true),
         {300, 300},
         std::nullopt},
        {"an empty size", jpegPicture({400, 200}), {0, 0}, std::nullopt},
        {"grown past the ceiling", pngPicture({40, 20}), {8192, 4096}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback ignores the declared size and returns the row's; the format stays at its
        // default, any.
        const auto image =
            decodePicture(pictureBytes(c.bytes), {ceiling}, [&](QSize) { return c.scaled; });
        EXPECT_EQ(text(image ? std::optional(image->size()) : std::nullopt), text(c.decoded));
    }
}

}  // namespace
}  // namespace brindlex
