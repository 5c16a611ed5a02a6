#pragma once

#include <cstdint>

namespace brindlex {

// The geometry of a phone's last mirror frame, in points.
struct MirrorInfo {
    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    Size size;
    Rect grid;  // the tile grid inside the frame; origin top left, y downwards
    double gap = 0;
    std::int64_t page = 0;

    friend bool operator==(const MirrorInfo&, const MirrorInfo&) = default;
};

}  // namespace brindlex
