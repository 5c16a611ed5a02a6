#pragma once

#include <mutex>

#include <brindlex/desktop-doubles/input_event_printers.hpp>
#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The test double of InputPoster: records what is posted, and tells the pointer location and the
// displays that the test set, which posting does not change. Safe from any thread.
class FakeInputPoster final : public InputPoster {
  public:
    bool trusted() const override;
    // Recorded; trust changes only by setTrusted.
    void requestTrust(TrustRequest how) override;
    void releaseTrust() override;
    void post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override;
    std::vector<Rect> displays() override;

    void setTrusted(bool trusted);
    void setPointerLocation(std::optional<Point> location);
    void setDisplays(std::vector<Rect> displays);

    // What was posted so far, in order.
    std::vector<SyntheticEvent> events() const;
    // The trust requests so far, in order, a release noted as none.
    std::vector<std::optional<TrustRequest>> trustRequests() const;

  private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::optional<Point> pointer_ = Point{};
    std::vector<Rect> displays_;
    std::vector<SyntheticEvent> events_;
    std::vector<std::optional<TrustRequest>> trustRequests_;
};

}  // namespace brindlex
