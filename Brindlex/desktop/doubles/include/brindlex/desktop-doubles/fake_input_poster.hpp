#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include <brindlex/desktop-doubles/input_event_printers.hpp>
#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The test double of InputPoster: records what is posted. Safe from any thread.
class FakeInputPoster final : public InputPoster {
  public:
    bool trusted() const override;
    // Recorded; trust changes only by setTrusted.
    void requestTrust(TrustRequest how) override;
    void releaseTrust() override;
    void post(const PhoneEvent& event) override;
    void releaseAll() override;

    void setTrusted(bool trusted);

    // What was posted so far, in order.
    std::vector<PhoneEvent> events() const;
    // For each call of releaseAll so far, how many events had been posted before it.
    std::vector<std::size_t> releases() const;
    // The trust requests so far, in order, a release noted as none.
    std::vector<std::optional<TrustRequest>> trustRequests() const;

  private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::vector<PhoneEvent> events_;
    std::vector<std::size_t> releases_;
    std::vector<std::optional<TrustRequest>> trustRequests_;
};

}  // namespace brindlex
