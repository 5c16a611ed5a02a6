#include "picture_decoder.hpp"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace brindlex {

namespace {

// In megabytes: a picture of largestPictureSide a side at 8 bytes a pixel.
constexpr int allocationLimit = largestPictureSide * largestPictureSide * 8 / (1024 * 1024);

// The length of the JPEG at the start of the bytes, up to and with its end-of-image marker, or
// none when the bytes end first. Segments are stepped over by their lengths and scans by their
// markers, so an end marker inside a segment (an embedded thumbnail's) is not taken for the
// picture's, and whatever follows the real one is not the picture's.
std::optional<std::size_t> jpegLength(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    bool inScan = false;
    while (at < size) {
        if (inScan) {
            // Entropy-coded data: a 0xFF in it is followed by a stuffed 0x00 or a restart marker;
            // anything else ends the scan.
            at = static_cast<std::size_t>(std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.end(), std::uint8_t{0xFF}) -
                                          bytes.begin());
            if (at + 1 >= size) {
                return std::nullopt;
            }
            const std::uint8_t next = bytes[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            inScan = false;
        }
        if (bytes[at] != 0xFF) {
            return std::nullopt;
        }
        while (at < size && bytes[at] == 0xFF) {  // fill bytes
            ++at;
        }
        if (at >= size) {
            return std::nullopt;
        }
        const std::uint8_t marker = bytes[at++];
        if (marker == 0xD9) {
            return at;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (marker == 0x00 || marker == 0xD8 || at + 2 > size) {
            return std::nullopt;
        }
        const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
        if (length < 2) {
            return std::nullopt;
        }
        at += length;
        inScan = marker == 0xDA;
    }
    return std::nullopt;
}

// A reader of the picture's own bytes, without a copy; none when they are not of the format.
class Reader {
  public:
    static std::optional<Reader> open(std::span<const std::uint8_t> bytes, PictureFormat format) {
        if (format == PictureFormat::jpeg) {
            const auto length = jpegLength(bytes);
            if (!length) {
                return std::nullopt;
            }
            bytes = bytes.first(*length);
        }
        return std::optional<Reader>(std::in_place, bytes, format);
    }

    Reader(std::span<const std::uint8_t> bytes, PictureFormat format)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size()))),
          buffer_(&bytes_) {
        if (format == PictureFormat::jpeg) {
            reader_.setFormat("jpeg");
            reader_.setAutoDetectImageFormat(false);
            reader_.setAutoTransform(false);  // the bounds hold for the picture as stored
        }
        reader_.setDevice(&buffer_);
    }
    // The reader holds the buffer by address.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The declared size, when there is one.
    std::optional<QSize> size() {
        const QSize size = reader_.size();
        if (!size.isValid() || size.isEmpty()) {
            return std::nullopt;
        }
        return size;
    }

    QImageReader* operator->() { return &reader_; }

  private:
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
};

bool within(QSize size, QSize largest) {
    return size.width() <= largest.width() && size.height() <= largest.height();
}

}  // namespace

std::optional<QSize> declaredPictureSize(std::span<const std::uint8_t> bytes,
                                         PictureFormat format) {
    auto reader = Reader::open(bytes, format);
    return reader ? reader->size() : std::nullopt;
}

std::optional<QImage> decodePicture(std::span<const std::uint8_t> bytes,
                                    const PictureBounds& bounds, const PictureScale& scale) {
    // Qt's limit is the whole process's; this decoder is the one that reads pictures from
    // outside, so it sets it once, before its first decode.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(allocationLimit);
        return true;
    }();
    static_cast<void>(limited);

    const QSize largest = bounds.largest.boundedTo({largestPictureSide, largestPictureSide});
    auto reader = Reader::open(bytes, bounds.format);
    const auto declared = reader ? reader->size() : std::nullopt;
    if (!declared || !within(*declared, largest)) {
        return std::nullopt;
    }
    if (scale) {
        const QSize wanted = scale(*declared);
        if (wanted.isEmpty() || !within(wanted, {largestPictureSide, largestPictureSide})) {
            return std::nullopt;
        }
        if (wanted != *declared) {
            (*reader)->setScaledSize(wanted);
        }
    }
    QImage image = (*reader)->read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

}  // namespace brindlex
