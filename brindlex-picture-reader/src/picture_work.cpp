#include "picture_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <vesk/util/fd.hpp>

#include "picture_decoder.hpp"

namespace brindlex {

namespace {

QImage inAnswerFormat(QImage image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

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
            const double scale = std::sqrt(static_cast<double>(largestWholePixels) / pixels);
            return {static_cast<int>(std::floor(w * scale)),
                    static_cast<int>(std::floor(h * scale))};
        }
        case PictureShape::thumbnail: {
            const double scale = std::min(request.side / std::max(w, h), 1.0);
            return {static_cast<int>(std::lround(w * scale)),
                    static_cast<int>(std::lround(h * scale))};
        }
        case PictureShape::icon:
            return declared.scaled(request.side, request.side, Qt::KeepAspectRatio);
    }
    return {};
}

std::optional<QByteArray> readPictureFile(const std::string& path) {
    const vesk::util::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > largestPictureFile) {
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew since.
    QByteArray bytes(static_cast<qsizetype>(largestPictureFile) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + filled,
                                 static_cast<std::size_t>(bytes.size() - filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    if (filled > largestPictureFile) {
        return std::nullopt;
    }
    bytes.truncate(filled);
    return bytes;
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
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(request.bytes.data()),
                                        static_cast<qsizetype>(request.bytes.size()));
    }
    const PictureBounds bounds{request.largest, request.format};
    QSize size;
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
            if (auto png = encoded(inAnswerFormat(std::move(*image)), "png", -1)) {
                answer.encoded = std::move(*png);
                return answer;
            }
            return {};
    }
    return {};
}

}  // namespace brindlex
