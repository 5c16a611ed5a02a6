/*
 * Writes down what a poster is told instead of delivering it, under one mutex and with getters
 * that return copies, so that one thread may read the records while another posts.
 */
#include <brindlex/desktop-doubles/fake_input_poster.hpp>

namespace brindlex {

bool FakeInputPoster::trusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void FakeInputPoster::requestTrust(TrustRequest how) {
    std::lock_guard lock(mutex_);
    trustRequests_.emplace_back(how);
}

void FakeInputPoster::releaseTrust() {
    std::lock_guard lock(mutex_);
    // An empty entry marks a release, kept in order among the requests.
    trustRequests_.emplace_back(std::nullopt);
}

void FakeInputPoster::post(const PhoneEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

void FakeInputPoster::releaseAll() {
    std::lock_guard lock(mutex_);
    // The number of events posted so far: 2 means after the second.
    releases_.push_back(events_.size());
}

void FakeInputPoster::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

std::vector<PhoneEvent> FakeInputPoster::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::size_t> FakeInputPoster::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

std::vector<std::optional<TrustRequest>> FakeInputPoster::trustRequests() const {
    std::lock_guard lock(mutex_);
    return trustRequests_;
}

}  // namespace brindlex
