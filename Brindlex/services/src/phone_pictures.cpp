#include <brindlex/services/phone_pictures.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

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

PhonePictures::PhonePictures(const Clock& clock, PictureReader& pictures, MirrorDelivery mirror,
                             TileDelivery tile)
    : clock_(clock),
      pictures_(pictures),
      mirror_(std::move(mirror)),
      tile_(std::move(tile)),
      queue_("vesk.pictures", clock) {}

PhonePictures::~PhonePictures() = default;

void PhonePictures::mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) {
    enqueue(spki, std::move(frame));
}

void PhonePictures::tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) {
    enqueue(spki, Tile{std::move(key), std::move(jpeg)});
}

void PhonePictures::logRefusal(const std::string& spki, const char* what, QSize declared,
                               QSize limit) {
    // A phone that sends such pictures sends many; one line a minute says so.
    const auto now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        auto& last = lines_[spki].lastRefusalLogged;
        if (last && now - *last < refusalLogInterval) {
            return;
        }
        last = now;
    }
    Log::extras.error("refused a " + std::string(what) + " of " + sizeText(declared) +
                      " pixels from phone " + spki + " (over " + sizeText(limit) +
                      "; logged once a minute per phone)");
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
    const auto& limits = phonePictureLimits();
    auto* frame = std::get_if<veskcore::MirrorFrameRecord>(&picture);
    auto* tile = std::get_if<Tile>(&picture);
    const QSize limit = frame != nullptr ? limits.mirrorFrame : limits.tilePicture;
    PictureRequest request;
    // The JPEG goes to the reader: of a frame, the controller reads only the geometry.
    request.bytes = std::move(frame != nullptr ? frame->jpeg : tile->jpeg);
    request.format = PictureFormat::jpeg;
    request.largest = limit;
    auto answer = pictures_.read(std::move(request));
    if (answer.outcome == PictureOutcome::over) {
        logRefusal(spki, frame != nullptr ? "mirror frame" : "tile picture", answer.size, limit);
    } else if (answer.outcome == PictureOutcome::picture && frame != nullptr) {
        mirror_(spki, std::move(*frame), std::move(answer.image));
    } else if (answer.outcome == PictureOutcome::picture) {
        tile_(spki, tile->key, std::move(answer.image));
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
