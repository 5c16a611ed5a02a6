/*
 * Keeps posted events in memory and returns whatever trust, pointer and display values were last
 * set, instead of driving a desktop. One mutex guards this state, and the getters return copies
 * made under the lock, so a snapshot a caller holds does not change with later calls.
 */
#include <brindlex/desktop/recording_input_poster.hpp>

namespace brindlex {

bool RecordingInputPoster::trusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void RecordingInputPoster::post(const SyntheticEvent& event) {
    std::lock_guard lock(mutex_);
    // Recorded whatever trusted_ says.
    events_.push_back(event);
}

std::optional<Point> RecordingInputPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

std::vector<Rect> RecordingInputPoster::displays() {
    std::lock_guard lock(mutex_);
    return displays_;
}

void RecordingInputPoster::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void RecordingInputPoster::setPointerLocation(std::optional<Point> location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

void RecordingInputPoster::setDisplays(std::vector<Rect> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
}

std::vector<SyntheticEvent> RecordingInputPoster::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace brindlex
