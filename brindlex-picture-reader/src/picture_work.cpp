/*
 * Turns one request into one answer. The bytes come from the named file or from the request,
 * decodePicture decodes them at the size answerSize picks, and the result is brought to exactly
 * that size, set on a square for an icon, and given as raw pixels, JPEG or PNG. The size callback
 * also stores its choice, which the steps after decoding compare with what the decoder gave. A
 * failure ends in a default PictureAnswer, except that a header past the request's bound is
 * answered as over, with the declared size.
 */
#include "picture_work.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <vesk/util/regular_file.hpp>

#include "picture_decoder.hpp"

namespace brindlex {

namespace {

// Pictures of other depths, such as grey or 16 bits a channel, also end at 32 bits a pixel here. A
// failed conversion gives a null image, which the pixels case of answerPicture checks for.
QImage inAnswerFormat(QImage image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// A quality of -1 leaves the choice to Qt's handler for the format.
std::optional<QByteArray> encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return bytes;
}

// The picture centred on a transparent square of `side` pixels.
QImage onSquare(const QImage& picture, int side) {
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // A picture of 80 by 40 on a side of 80 lands at (0, 20); dividing by 2.0 keeps the half pixel
    // of an odd remainder.
    painter.drawImage(QPointF((side - picture.width()) / 2.0, (side - picture.height()) / 2.0),
                      picture);
    return canvas;
}

}  // namespace

QSize answerSize(const PictureRequest& request, QSize declared) {
    const double w = declared.width();
    const double h = declared.height();
    switch (request.shape) {
        case PictureShape::whole: {
            const double pixels = w * h;
            if (pixels <= static_cast<double>(largestWholePixels)) {
                return declared;
            }
            // Scaling both sides by the square root scales the area by the full ratio, and
            // rounding down keeps the product from passing largestWholePixels.
            const double scale = std::sqrt(static_cast<double>(largestWholePixels) / pixels);
            return {static_cast<int>(std::floor(w * scale)),
                    static_cast<int>(std::floor(h * scale))};
        }
        case PictureShape::thumbnail: {
            // The cap at 1.0 keeps small pictures from growing. At side 300, 1000 by 500 scales by
            // 0.3 to 300 by 150, while 3 by 3000 scales by 0.1 and its width rounds to 0: an empty
            // size, which decodePicture refuses.
            const double scale = std::min(request.side / std::max(w, h), 1.0);
            return {static_cast<int>(std::lround(w * scale)),
                    static_cast<int>(std::lround(h * scale))};
        }
        case PictureShape::icon:
            // Unlike a thumbnail, an icon also grows: 40 by 20 at side 80 becomes 80 by 40.
            return declared.scaled(request.side, request.side, Qt::KeepAspectRatio);
    }
    return {};
}

std::optional<QByteArray> readPictureFile(const std::string& path) {
    auto bytes = vesk::util::read_regular_file(AT_FDCWD, path.c_str(),
                                               static_cast<std::size_t>(largestPictureFile));
    if (!bytes) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(*bytes);
}

PictureAnswer answerPicture(const PictureRequest& request) {
    QByteArray bytes;
    if (!request.file.empty()) {
        auto read = readPictureFile(request.file);
        if (!read) {
            return {};
        }
        bytes = std::move(*read);
    } else {
        // Wraps the request's bytes without copying them, so the request must stay alive and
        // unchanged until the answer is made.
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(request.bytes.data()),
                                        static_cast<qsizetype>(request.bytes.size()));
    }
    const PictureBounds bounds{request.largest, request.format};
    QSize size;
    // Runs only once the declared size is within the bound. When it does not run there is no image
    // either, so the unset size is never compared.
    auto image = decodePicture(pictureBytes(bytes), bounds, [&](QSize declared) {
        size = answerSize(request, declared);
        return size;
    });
    if (!image) {
        // Told apart from no picture at all, for the caller's log; the header alone is read.
        const auto declared = declaredPictureSize(pictureBytes(bytes), request.format);
        if (declared && (declared->width() > request.largest.width() ||
                         declared->height() > request.largest.height())) {
            return {.outcome = PictureOutcome::over, .size = *declared, .image = {}, .encoded = {}};
        }
        return {};
    }
    // A reader that cannot scale while it decodes; a picture turned by its orientation tag comes
    // turned.
    if (image->size() != size && image->size() != size.transposed()) {
        *image = image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (request.shape == PictureShape::icon) {
        *image = onSquare(*image, request.side);
    }
    // The size is taken before the cases below move the image away.
    PictureAnswer answer{
        .outcome = PictureOutcome::picture, .size = image->size(), .image = {}, .encoded = {}};
    switch (request.output) {
        case PictureOutput::pixels:
            answer.image = inAnswerFormat(std::move(*image));
            return answer.image.isNull() ? PictureAnswer{} : answer;
        case PictureOutput::jpeg:
            if (auto jpeg = encoded(*image, "jpeg", request.quality)) {
                answer.encoded = std::move(*jpeg);
                return answer;
            }
            return {};
        case PictureOutput::png:
            // Converting first makes even a 16-bit picture come out as a PNG of 8 bits a sample.
            if (auto png = encoded(inAnswerFormat(std::move(*image)), "png", -1)) {
                answer.encoded = std::move(*png);
                return answer;
            }
            return {};
    }
    return {};
}

}  // namespace brindlex
