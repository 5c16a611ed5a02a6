#pragma once

#include <cstdint>

namespace vesk::runtime {

// A broadcast receiver fell more than the channel's capacity behind: `missed` items were dropped
// for it, and its next receive gives the oldest item still kept.
struct Lagged {
    std::uint64_t missed = 0;

    friend bool operator==(const Lagged&, const Lagged&) = default;
};

// The other side is gone and nothing is left to take.
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

}  // namespace vesk::runtime
