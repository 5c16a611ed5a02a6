#pragma once

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <QImage>
#include <QSize>
#include <veskcore/records.hpp>

#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

// The largest pictures a phone's screen needs, in pixels a side. A JPEG declaring more is refused
// from its header, before any of it is decoded: a few hundred bytes can declare a picture of
// gigabytes. A whole frame comes back shrunk to a phone's largest screen in pixels
// (largestWholePixels) when it declares more.
struct PictureLimits {
    QSize mirrorFrame;
    QSize tilePicture;
};
const PictureLimits& phonePictureLimits();

// The mirror frames and tile pictures phones send, decoded by the picture reader, away from the
// core's threads and the main thread. The core's call only puts the picture in its phone's line;
// one queue hands them to the reader, one picture of a phone at a time, the phones taking turns.
// While a phone's picture waits in line, a newer mirror frame, or a newer picture under the same
// tile key, takes its place, so a phone that sends faster than its pictures decode loses the
// stale ones instead of piling them up.
class PhonePictures {
  public:
    // Called on the queue "vesk.pictures", with the decoded picture.
    using MirrorDelivery = std::function<void(const std::string& spki,
                                              veskcore::MirrorFrameRecord frame, QImage image)>;
    using TileDelivery =
        std::function<void(const std::string& spki, const std::string& key, QImage image)>;

    // `clock` spaces out the log lines of refused pictures; `pictures` outlives this.
    PhonePictures(const Clock& clock, PictureReader& pictures, MirrorDelivery mirror,
                  TileDelivery tile);
    PhonePictures(const PhonePictures&) = delete;
    PhonePictures& operator=(const PhonePictures&) = delete;
    ~PhonePictures();

    // From any thread; return at once. Bytes that are not one whole JPEG are dropped without a
    // word once read; a picture over its limit is dropped with a log line, at most one a minute
    // per phone.
    void mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame);
    void tileShot(std::string spki, std::string key, veskcore::Bytes jpeg);

  private:
    friend struct TestAccess<PhonePictures>;

    struct Tile {
        std::string key;
        veskcore::Bytes jpeg;
    };
    using Picture = std::variant<veskcore::MirrorFrameRecord, Tile>;

    struct Line {
        std::list<Picture> waiting;  // in arrival order
        bool queued = false;         // a turn of this phone is on the queue or under way
        std::optional<Clock::TimePoint> lastRefusalLogged;
    };

    // Logs the refusal of a picture that declares `declared`, unless the phone's last was logged
    // within the minute.
    void logRefusal(const std::string& spki, const char* what, QSize declared, QSize limit);
    void enqueue(const std::string& spki, Picture picture);
    // On the queue: decodes and delivers the phone's oldest waiting picture, then queues the
    // phone's next turn behind the other phones' when more wait.
    void turn(const std::string& spki);

    const Clock& clock_;
    PictureReader& pictures_;
    const MirrorDelivery mirror_;
    const TileDelivery tile_;
    mutable std::mutex mutex_;  // guards lines_
    std::map<std::string, Line> lines_;
    SerialQueue queue_;  // last: gone first, ending the turns already queued
};

}  // namespace brindlex
