#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace brindlex {

// The memory that each phone's kept tile pictures take, and which of them go when a phone's
// exceed the limit: the least recently stored first, whether cut from a mirror frame or rendered
// by the phone. A phone sending pictures under ever new keys would otherwise keep them all.
class PictureBudget {
  public:
    enum class Shelf : std::uint8_t { cut, rendered };
    struct Place {
        Shelf shelf;
        std::string key;
        friend auto operator<=>(const Place&, const Place&) = default;
    };

    // A phone's pictures may take this much. Several pages of pictures fit: the largest tile,
    // the whole grid at 3 pixels a point, takes 15 MB.
    static constexpr std::size_t limit = std::size_t{64} << 20;

    // What a picture is counted as: its pixels, and at least 64 KiB. Its map entries and key
    // copies cost memory too, and the editor copies a phone's pictures at each change; the
    // floor keeps a flood of tiny pictures under new keys to about a thousand.
    static std::size_t cost(const QImage& picture, const std::string& key);

    // The phone's picture at `place`, costing `bytes`, is now its newest. Returns the places to
    // empty, oldest first, so that the rest fit; the newest is never among them.
    std::vector<Place> store(const std::string& spki, Place place, std::size_t bytes);
    // The phone keeps no pictures.
    void forget(const std::string& spki);

  private:
    struct Phone {
        std::list<Place> order;  // oldest first
        std::map<Place, std::pair<std::list<Place>::iterator, std::size_t>> costs;
        std::size_t bytes = 0;
    };

    std::map<std::string, Phone> phones_;
};

}  // namespace brindlex
