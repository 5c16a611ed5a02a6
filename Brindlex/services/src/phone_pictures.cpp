#include <brindlex/services/phone_pictures.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <veskcore/tile.hpp>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

// Room for a phone's whole palette of samples sent at once (the kinds have 80 sizes between
// them) and the pictures of its tiles; at most 128 times the core's 150 KB limit on a picture
// waits per phone.
constexpr std::size_t maxWaiting = 128;

constexpr auto refusalLogInterval = 1min;

// The length of the JPEG at the start of the bytes, up to and with its end-of-image marker, or
// none when the bytes end first. Segments are stepped over by their lengths and scans by their
// markers, so an end marker inside a segment (an embedded thumbnail's) is not taken for the
// picture's, and whatever follows the real one is not the picture's. Qt's decoder would fill a
// cut-off picture with grey and call it whole.
std::optional<std::size_t> jpegLength(const veskcore::Bytes& bytes) {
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

// Only the JPEG reader, on the picture's own bytes.
class JpegReader {
  public:
    JpegReader(const veskcore::Bytes& jpeg, std::size_t length)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char*>(jpeg.data()),
                                         static_cast<qsizetype>(length))),
          buffer_(&bytes_),
          reader_(&buffer_, "jpeg") {
        reader_.setAutoDetectImageFormat(false);
        reader_.setAutoTransform(false);  // the limits hold for the picture as stored
    }

    QImageReader& operator*() { return reader_; }
    QImageReader* operator->() { return &reader_; }

  private:
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
};

std::optional<QImage> decodeJpeg(const veskcore::Bytes& jpeg) {
    const auto length = jpegLength(jpeg);
    if (!length) {
        return std::nullopt;
    }
    JpegReader reader(jpeg, *length);
    QImage image = reader->read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

// A tile is at most the largest size any kind allows (the whole 7 × 3 grid), and a phone's grid
// at most its screen held sideways: 956 × 440 points on the largest phones, at 3 pixels a point
// on the densest. The phone draws a tile's picture at its own scale, so none needs more.
QSize largestTilePicture() {
    constexpr double screenWidth = 956;
    constexpr double screenHeight = 440;
    constexpr double scale = 3;
    std::int64_t columns = 1;
    std::int64_t rows = 1;
    for (const veskcore::TileKind kind : veskcore::TileKind::allCases()) {
        for (const veskcore::GridSize& size : kind.sizes()) {
            columns = std::max(columns, size.w);
            rows = std::max(rows, size.h);
        }
    }
    return {static_cast<int>(std::ceil(screenWidth * static_cast<double>(columns) /
                                       veskcore::Grid::columns * scale)),
            static_cast<int>(std::ceil(screenHeight * static_cast<double>(rows) /
                                       veskcore::Grid::rows * scale))};
}

std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

const PictureLimits& phonePictureLimits() {
    // A whole frame is a phone's screen at its scale: 2868 × 1320 pixels on the largest, with
    // room for one larger still.
    static const PictureLimits limits{{4096, 4096}, largestTilePicture()};
    return limits;
}

PhonePictures::PhonePictures(const Clock& clock, MirrorDelivery mirror, TileDelivery tile)
    : clock_(clock),
      mirror_(std::move(mirror)),
      tile_(std::move(tile)),
      queue_("vesk.pictures", clock) {}

PhonePictures::~PhonePictures() = default;

void PhonePictures::mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) {
    if (admit(spki, frame.jpeg, phonePictureLimits().mirrorFrame, "mirror frame")) {
        enqueue(spki, std::move(frame));
    }
}

void PhonePictures::tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) {
    if (admit(spki, jpeg, phonePictureLimits().tilePicture, "tile picture")) {
        enqueue(spki, Tile{std::move(key), std::move(jpeg)});
    }
}

bool PhonePictures::admit(const std::string& spki, const veskcore::Bytes& jpeg, QSize limit,
                          const char* what) {
    const auto length = jpegLength(jpeg);
    if (!length) {
        return false;
    }
    JpegReader reader(jpeg, *length);
    const QSize declared = reader->size();  // from the header alone
    if (!declared.isValid() || declared.isEmpty()) {
        return false;
    }
    if (declared.width() <= limit.width() && declared.height() <= limit.height()) {
        return true;
    }
    // A phone that sends such pictures sends many; one line a minute says so.
    const auto now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        auto& last = lines_[spki].lastRefusalLogged;
        if (last && now - *last < refusalLogInterval) {
            return false;
        }
        last = now;
    }
    Log::extras.error("refused a " + std::string(what) + " of " + sizeText(declared) +
                      " pixels from phone " + spki + " (over " + sizeText(limit) +
                      "; logged once a minute per phone)");
    return false;
}

void PhonePictures::enqueue(const std::string& spki, Picture picture) {
    const auto samePlace = [&picture](const Picture& waiting) {
        if (waiting.index() != picture.index()) {
            return false;
        }
        const auto* tile = std::get_if<Tile>(&picture);
        return tile == nullptr || std::get<Tile>(waiting).key == tile->key;
    };
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        Line& line = lines_[spki];
        const auto same = std::find_if(line.waiting.begin(), line.waiting.end(), samePlace);
        if (same != line.waiting.end()) {
            *same = std::move(picture);
        } else {
            line.waiting.push_back(std::move(picture));
            if (line.waiting.size() > maxWaiting) {
                line.waiting.pop_front();
            }
        }
        post = !std::exchange(line.queued, true);
    }
    if (post) {
        queue_.async([this, spki] { turn(spki); });
    }
}

void PhonePictures::turn(const std::string& spki) {
    Picture picture;
    {
        std::lock_guard lock(mutex_);
        Line& line = lines_[spki];
        picture = std::move(line.waiting.front());
        line.waiting.pop_front();
    }
    if (auto* frame = std::get_if<veskcore::MirrorFrameRecord>(&picture)) {
        if (auto image = decodeJpeg(frame->jpeg)) {
            mirror_(spki, std::move(*frame), std::move(*image));
        }
    } else {
        auto& tile = std::get<Tile>(picture);
        if (auto image = decodeJpeg(tile.jpeg)) {
            tile_(spki, tile.key, std::move(*image));
        }
    }
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        Line& line = lines_[spki];
        more = !line.waiting.empty();
        line.queued = more;
    }
    if (more) {
        queue_.async([this, spki] { turn(spki); });
    }
}

}  // namespace brindlex
