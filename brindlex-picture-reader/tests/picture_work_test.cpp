// How the reader answers a request, run in the test's own process: the size of each shape, the
// form of each output, the bound on what a header declares, and the files it reads.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

#include "picture_work.hpp"

namespace brindlex {
namespace {

// An icon request that names a file, which makes answerPicture read that file and ignore the
// request's own bytes.
PictureRequest fileRequest(const std::string& file) {
    PictureRequest request;
    request.file = file;
    request.shape = PictureShape::icon;
    request.side = 80;
    return request;
}

// Lets a test look at the pixels whichever output was asked for: an encoded answer has a null
// image and is decoded again from its bytes.
QImage decodedAnswer(const PictureAnswer& answer) {
    return answer.image.isNull() ? QImage::fromData(answer.encoded) : answer.image;
}

// A picture of one colour, painted in ARGB32 so that a transparent colour keeps its alpha in the
// file.
QByteArray pngOf(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

TEST(PictureWork, AnswersAtTheSizeOfEachShape) {
    struct Case {
        const char* name;
        QByteArray bytes;
        PictureShape shape;
        int side;
        PictureOutcome outcome;
        QSize size;
    };
    // Thumbnails: 1200 by 600 scales by 300 / 1200 = 0.25, 200 by 100 would scale by 1.5 but is
    // capped at 1, and 1 by 4000 scales by 0.075, which rounds its width to 0 and so gives no
    // picture. The whole rows pass a side of 0, as that shape goes by the pixel count alone. Icons
    // come back at the square's size, not the picture's: 256 by 128 at 44 is drawn 44 by 22 on 44
    // by 44.
    const Case cases[] = {
        {"a wide cover shrunk to 300",
         pngPicture({1200, 600}),
         PictureShape::thumbnail,
         300,
         PictureOutcome::picture,
         {300, 150}},
        {"a small cover kept",
         jpegPicture({200, 100}),
         PictureShape::thumbnail,
         300,
         PictureOutcome::picture,
         {200, 100}},
        {"a cover whose side rounds to no pixel",
         pngPicture({1, 4000}),
         PictureShape::thumbnail,
         300,
         PictureOutcome::none,
         {}},
        {"a phone's frame whole",
         jpegPicture({1320, 2868}),
         PictureShape::whole,
         0,
         PictureOutcome::picture,
         {1320, 2868}},
        // More pixels than any phone's screen: shrunk to as many as the largest has.
        {"a frame larger than a phone's screen",
         jpegDeclaring({4096, 4096}),
         PictureShape::whole,
         0,
         PictureOutcome::picture,
         {1945, 1945}},
        {"a small icon enlarged onto its square",
         pngPicture({48, 48}),
         PictureShape::icon,
         80,
         PictureOutcome::picture,
         {80, 80}},
        {"a large icon shrunk onto its square",
         pngPicture({256, 128}),
         PictureShape::icon,
         44,
         PictureOutcome::picture,
         {44, 44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = answerPicture(pictureRequest(c.bytes, c.shape, c.side));
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.size, c.size);
        // A null QImage has the size 0 by 0, while the row's empty size is QSize(), which is -1 by
        // -1, so a null image is mapped to QSize() before comparing.
        EXPECT_EQ(answer.image.isNull() ? QSize() : answer.image.size(), c.size);
        // Widened to 64 bits before multiplying. It also holds for an answer without a picture,
        // where -1 × -1 is 1.
        EXPECT_LE(std::int64_t{answer.size.width()} * answer.size.height(), largestWholePixels);
    }
}

TEST(PictureWork, FitsAnIconIntoATransparentSquareInProportion) {
    const QColor blue(30, 90, 200);
    const auto answer = answerPicture(
        pictureRequest(pngOf({40, 20}, blue), PictureShape::icon, 80, PictureOutput::png));
    ASSERT_EQ(answer.outcome, PictureOutcome::picture);
    // 8 bits a sample, red, green, blue and alpha: the header's depth and colour type.
    EXPECT_EQ(answer.encoded.mid(12, 4), "IHDR");
    // A PNG starts with 8 bytes of signature, then the chunk's 4-byte length and 4-byte type, so
    // the header's data begins at 16. Width and height take 4 bytes each, which puts the depth at
    // 24 and the colour type at 25, where 6 means RGB with alpha.
    EXPECT_EQ(answer.encoded.at(24), 8);
    EXPECT_EQ(answer.encoded.at(25), 6);
    const QImage icon = decodedAnswer(answer);
    ASSERT_EQ(icon.size(), QSize(80, 80));
    // The 40 by 20 picture grows to 80 by 40 and is drawn (80 - 40) / 2 = 20 pixels down, covering
    // rows 20 to 59. Rows 10 and 70 are therefore clear and row 40 is blue.
    EXPECT_EQ(icon.pixelColor(40, 10).alpha(), 0);  // above the picture, 80 × 40 in the middle
    EXPECT_EQ(icon.pixelColor(40, 40).rgb(), blue.rgb());
    EXPECT_EQ(icon.pixelColor(40, 70).alpha(), 0);
}

TEST(PictureWork, GivesEachOutputInItsForm) {
    const QByteArray cover = jpegPicture({600, 300});
    auto thumbnail = pictureRequest(cover, PictureShape::thumbnail, 300, PictureOutput::jpeg);
    thumbnail.quality = 72;
    const auto jpeg = answerPicture(thumbnail);
    // FF D8 is the marker a JPEG starts with.
    EXPECT_TRUE(jpeg.encoded.startsWith("\xFF\xD8"));
    EXPECT_EQ(decodedAnswer(jpeg).size(), QSize(300, 150));
    // An encoded answer carries no raw pixels beside its bytes.
    EXPECT_TRUE(jpeg.image.isNull());

    // A JPEG has no alpha channel and the transparent PNG below has one, so the two requests reach
    // both formats of inAnswerFormat.
    const auto opaque = answerPicture(pictureRequest(cover));
    EXPECT_EQ(opaque.image.format(), QImage::Format_RGB32);
    const auto clear = answerPicture(pictureRequest(pngOf({8, 8}, Qt::transparent)));
    EXPECT_EQ(clear.image.format(), QImage::Format_ARGB32_Premultiplied);
}

TEST(PictureWork, RefusesWhatTheHeaderDeclaresPastTheBoundAndWhatIsNoJpegWhereOneIsWanted) {
    auto tile = pictureRequest(jpegDeclaring({5000, 300}, true));
    tile.format = PictureFormat::jpeg;
    // One side over is enough: 5000 passes the width of 2868, though 300 is well within the height
    // of 1320. The answer then carries the declared size.
    tile.largest = {2868, 1320};
    const auto over = answerPicture(tile);
    EXPECT_EQ(over.outcome, PictureOutcome::over);
    EXPECT_EQ(over.size, QSize(5000, 300));

    auto png = pictureRequest(pngPicture({8, 8}));
    png.format = PictureFormat::jpeg;
    // Read as a JPEG, the PNG declares no size at all, so the outcome is none and not over.
    EXPECT_EQ(answerPicture(png).outcome, PictureOutcome::none);
    EXPECT_EQ(answerPicture(pictureRequest("{\"title\":\"Song\"}")).outcome, PictureOutcome::none);
}

TEST(PictureWork, ReadsOnlyARegularFileOfAnIconsSize) {
    testing::TemporaryFolder folder;
    const auto path = [&](const char* name) { return (folder.path() / name).string(); };
    testing::writeFile(path("icon.png"), pngPicture({48, 48}).toStdString());
    // One byte more than readPictureFile accepts.
    testing::writeFile(path("large.png"), std::string(largestPictureFile + 1, 'x'));
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder.png"));

    // The 48 pixel icon is enlarged to the side of 80 that fileRequest asks for.
    EXPECT_EQ(answerPicture(fileRequest(path("icon.png"))).size, QSize(80, 80));
    // A pipe nobody writes to is refused at once, not waited on.
    for (const char* refused : {"large.png", "pipe.png", "folder.png", "missing.png"}) {
        SCOPED_TRACE(refused);
        // The direct call matters for large.png: its bytes are no picture, so answerPicture would
        // give none even if the file had been read.
        EXPECT_EQ(readPictureFile(path(refused)), std::nullopt);
        EXPECT_EQ(answerPicture(fileRequest(path(refused))).outcome, PictureOutcome::none);
    }
}

}  // namespace
}  // namespace brindlex
