#include <brindlex/desktop-doubles/fake_input_poster.hpp>

namespace brindlex {

bool FakeInputPoster::trusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void FakeInputPoster::post(const SyntheticEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::optional<Point> FakeInputPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

std::vector<Rect> FakeInputPoster::displays() {
    std::lock_guard lock(mutex_);
    return displays_;
}

void FakeInputPoster::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeInputPoster::setPointerLocation(std::optional<Point> location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

void FakeInputPoster::setDisplays(std::vector<Rect> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
}

std::vector<SyntheticEvent> FakeInputPoster::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace brindlex
