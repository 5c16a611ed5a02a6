#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace brindlex {

// What the app asks the picture reader and what it answers, and their form on the pipes between
// the two: a request at a time on the reader's standard input, its answer on its standard output.
// Both ends are built together, from this header, so the form is the machine's own and has no
// version.

// No picture from outside may declare more than this a side, whatever its caller allows: the
// largest the app needs, a phone's whole screen, is smaller.
inline constexpr int largestPictureSide = 4096;

// A whole picture comes back at most this many pixels in all, shrunk to fit when it declares
// more: a phone's largest screen, 2868 × 1320, whichever way it is held.
inline constexpr std::int64_t largestWholePixels = 2868 * 1320;

// Beyond these a request, or a file a request names, is refused unread: artwork comes in lines of
// at most 8 MiB of base64, and icons are small.
inline constexpr std::uint32_t largestRequestBytes = 32 * 1024 * 1024;
inline constexpr std::int64_t largestPictureFile = 4 * 1024 * 1024;

enum class PictureFormat : std::uint8_t {
    // Whatever Qt's readers recognise in the bytes, turned as its orientation tag says.
    any,
    // One whole JPEG, as stored: bytes that end before its end-of-image marker are refused (Qt's
    // decoder would fill the rest with grey and call it whole), and whatever follows that marker
    // is not read.
    jpeg,
};

// The size the picture comes back at, from the size its header declares.
enum class PictureShape : std::uint8_t {
    // As declared, shrunk in proportion only to fit largestWholePixels: a phone's frame.
    whole,
    // Shrunk in proportion to `side` pixels on its longer side, never enlarged, each side rounded
    // to the nearest pixel (halves away from zero): artwork.
    thumbnail,
    // Fitted in proportion into a transparent square of `side` pixels, centred, enlarged as need
    // be (a scalable picture is drawn sharp at that size): an application's icon.
    icon,
};

enum class PictureOutput : std::uint8_t {
    pixels,  // 4 bytes a pixel: RGB32 when opaque, else ARGB32_Premultiplied
    jpeg,    // at `quality`
    png,     // 8 bits a sample, with alpha
};

struct PictureRequest {
    // The picture, unless `file` names the regular file of at most largestPictureFile bytes that
    // holds it, which the reader opens itself: a pipe or a file on a mount that hangs holds the
    // reader, which is ended at its deadline, and not the app.
    std::vector<std::uint8_t> bytes;
    std::string file;
    PictureFormat format = PictureFormat::any;
    // What the header may declare, in pixels a side; at most largestPictureSide.
    QSize largest{largestPictureSide, largestPictureSide};
    PictureShape shape = PictureShape::whole;
    int side = 0;  // thumbnail and icon
    PictureOutput output = PictureOutput::pixels;
    int quality = -1;  // jpeg; -1: Qt's default
};

enum class PictureOutcome : std::uint8_t {
    picture,
    none,  // no picture of the format, none that decodes, or the reader failed on it
    over,  // its header declares more than the request allows
};

struct PictureAnswer {
    PictureOutcome outcome = PictureOutcome::none;
    // A picture's size; for `over`, the size its header declares.
    QSize size;
    QImage image;        // the picture, for PictureOutput::pixels
    QByteArray encoded;  // the picture, for jpeg and png
};

// The pipes' form: each header as the machine lays it out, then `length` bytes.
namespace wire {

struct RequestHeader {
    std::uint32_t length;  // the picture's bytes, or the file's path
    std::int32_t largestWidth;
    std::int32_t largestHeight;
    std::int32_t side;
    std::int32_t quality;
    std::uint8_t fromFile;
    PictureFormat format;
    PictureShape shape;
    PictureOutput output;
};

struct AnswerHeader {
    PictureOutcome outcome;
    std::uint8_t unused[3];
    std::int32_t width;
    std::int32_t height;
    std::int32_t imageFormat;  // a QImage::Format, for pixels
    std::uint32_t length;      // the pixels, or the encoded picture
};

static_assert(std::is_trivially_copyable_v<RequestHeader> && sizeof(RequestHeader) == 24);
static_assert(std::is_trivially_copyable_v<AnswerHeader> && sizeof(AnswerHeader) == 20);

inline RequestHeader headerOf(const PictureRequest& request) {
    const bool fromFile = !request.file.empty();
    return {
        .length = static_cast<std::uint32_t>(fromFile ? request.file.size() : request.bytes.size()),
        .largestWidth = request.largest.width(),
        .largestHeight = request.largest.height(),
        .side = request.side,
        .quality = request.quality,
        .fromFile = fromFile ? std::uint8_t{1} : std::uint8_t{0},
        .format = request.format,
        .shape = request.shape,
        .output = request.output,
    };
}

// The request a header begins, with its bytes still to come; none for a header no app writes.
inline std::optional<PictureRequest> requestOf(const RequestHeader& header) {
    const auto below = [](auto value, auto end) { return static_cast<int>(value) < end; };
    if (header.length > largestRequestBytes || header.fromFile > 1 || !below(header.format, 2) ||
        !below(header.shape, 3) || !below(header.output, 3) || header.largestWidth < 1 ||
        header.largestWidth > largestPictureSide || header.largestHeight < 1 ||
        header.largestHeight > largestPictureSide || header.side < 0 ||
        header.side > largestPictureSide || header.quality < -1 || header.quality > 100) {
        return std::nullopt;
    }
    return PictureRequest{.bytes = {},
                          .file = {},
                          .format = header.format,
                          .largest = {header.largestWidth, header.largestHeight},
                          .shape = header.shape,
                          .side = header.side,
                          .output = header.output,
                          .quality = header.quality};
}

// The largest picture an answer to the request may carry, in pixels a side.
inline QSize largestAnswer(const PictureRequest& request) {
    if (request.shape == PictureShape::whole) {
        return request.largest;
    }
    return {request.side, request.side};
}

// The most bytes an answer to the request may carry: its pixels, or room for any encoding of them.
inline std::int64_t largestAnswerBytes(const PictureRequest& request) {
    const QSize largest = largestAnswer(request);
    const std::int64_t pixels =
        request.shape == PictureShape::whole
            ? std::min(largestWholePixels, std::int64_t{largest.width()} * largest.height())
            : std::int64_t{largest.width()} * largest.height();
    return request.output == PictureOutput::pixels ? pixels * 4 : pixels * 4 + 64 * 1024;
}

// Whether an answer's header keeps to what the request allows: what the app checks before it
// sets aside room for the bytes that follow.
inline bool answerFits(const PictureRequest& request, const AnswerHeader& header) {
    switch (header.outcome) {
        case PictureOutcome::none:
            return header.length == 0;
        case PictureOutcome::over:
            return header.length == 0 && header.width > 0 && header.height > 0;
        case PictureOutcome::picture:
            break;
        default:
            return false;
    }
    const QSize largest = largestAnswer(request);
    if (header.width < 1 || header.height < 1 || header.width > largest.width() ||
        header.height > largest.height() || header.length == 0 ||
        header.length > largestAnswerBytes(request)) {
        return false;
    }
    if (request.output != PictureOutput::pixels) {
        return true;
    }
    const auto format = static_cast<QImage::Format>(header.imageFormat);
    return (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
           header.length == std::uint32_t(header.width) * std::uint32_t(header.height) * 4;
}

}  // namespace wire

}  // namespace brindlex
