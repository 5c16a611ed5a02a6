#include "vesk/session/trust.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <vesk/util/random_hex.hpp>

#include "constant_time.hpp"

namespace vesk::session {

std::string PairingError::message() const {
    switch (kind_) {
        case Kind::NoWindow:
            return "no pairing window is open";
        case Kind::TokenExpired:
            return "pairing token expired";
        case Kind::WrongToken:
            return "wrong pairing token";
    }
    return {};
}

// The functions run under this lock, so a watch that is dropped never sees its function called
// afterwards.
struct AgentTrust::Watchers {
    std::mutex mutex;
    std::multimap<std::string, std::function<void()>, std::less<>> by_pin;
};

AgentTrust::RemovalWatch::~RemovalWatch() {
    if (!watchers_)
        return;
    std::lock_guard lock(watchers_->mutex);
    watchers_->by_pin.erase(entry_);
}

AgentTrust::AgentTrust(std::vector<PairedDevice> devices, Now now)
    : now_(std::move(now)), watchers_(std::make_shared<Watchers>()) {
    for (auto& device : devices) {
        std::string key = device.spki;
        paired_.insert_or_assign(std::move(key), std::move(device));
    }
}

std::string AgentTrust::open_pairing(Clock::duration ttl) {
    auto drawn = util::random_hex<16>();
    if (!drawn) {
        // A token from a failed generator could be guessed; there is no safe way to go on.
        throw std::runtime_error("secure random source failed");
    }
    std::string token = std::move(*drawn);
    Window window{token, now_() + ttl, {}, 0};
    std::lock_guard lock(window_mutex_);
    window_ = std::move(window);
    return token;
}

bool AgentTrust::Window::refuses(std::string_view address) const {
    const auto found = failures_by_address.find(address);
    return found != failures_by_address.end() && found->second >= MAX_PAIRING_FAILURES_PER_ADDRESS;
}

bool AgentTrust::pairing_open() const {
    return open_for(std::nullopt);
}

bool AgentTrust::pairing_open(std::string_view address) const {
    return open_for(address);
}

bool AgentTrust::open_for(std::optional<std::string_view> address) const {
    std::optional<Clock::time_point> expires_at;
    {
        std::lock_guard lock(window_mutex_);
        if (window_ && !(address && window_->refuses(*address))) {
            expires_at = window_->expires_at;
        }
    }
    return expires_at && now_() <= *expires_at;
}

void AgentTrust::close_pairing() {
    std::lock_guard lock(window_mutex_);
    window_.reset();
}

PairingAttempt AgentTrust::consume_token(std::string_view address, std::string_view token) {
    const Clock::time_point now = now_();
    // The check and its consequence happen under one lock: the window now outlives a failed
    // check, so two checks must not both find it before either has counted or closed it. The
    // comparison is of 32 bytes, in constant time.
    std::lock_guard lock(window_mutex_);
    if (!window_ || window_->refuses(address)) {
        return {vesk::unexpected(PairingError::no_window())};
    }
    // The deadline is decided before the token is looked at, so a late caller learns nothing
    // about the token.
    if (now > window_->expires_at) {
        window_.reset();
        return {vesk::unexpected(PairingError::token_expired()), true};
    }
    if (constant_time_equal(token, window_->token)) {
        window_.reset();
        return {{}, true};
    }
    return {vesk::unexpected(PairingError::wrong_token()), record_failure(address)};
}

bool AgentTrust::count_failed_attempt(std::string_view address) {
    const Clock::time_point now = now_();
    std::lock_guard lock(window_mutex_);
    if (!window_ || now > window_->expires_at || window_->refuses(address)) {
        return false;
    }
    return record_failure(address);
}

bool AgentTrust::record_failure(std::string_view address) {
    auto& counts = window_->failures_by_address;
    auto found = counts.find(address);
    if (found == counts.end()) {
        found = counts.emplace(std::string(address), 0).first;
    }
    ++found->second;
    if (++window_->failures < MAX_PAIRING_FAILURES) {
        return false;
    }
    window_.reset();
    return true;
}

AgentTrust::DeviceMap::const_iterator AgentTrust::find_pin(const DeviceMap& devices,
                                                           std::string_view spki) {
    // Every key is compared in full, so the time does not depend on where a guess diverges.
    auto found = devices.end();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (constant_time_equal(it->first, spki)) {
            found = it;
        }
    }
    return found;
}

void AgentTrust::add_paired(PairedDevice device) {
    std::string key = device.spki;
    std::lock_guard lock(paired_mutex_);
    paired_.insert_or_assign(std::move(key), std::move(device));
}

bool AgentTrust::remove_paired(std::string_view spki) {
    std::string removed;
    {
        std::lock_guard lock(paired_mutex_);
        const auto found = find_pin(paired_, spki);
        if (found == paired_.end()) {
            return false;
        }
        removed = found->first;
        paired_.erase(found);
    }
    // After the removal, so that whatever a function ends already finds the phone unpaired.
    std::lock_guard lock(watchers_->mutex);
    const auto [first, last] = watchers_->by_pin.equal_range(removed);
    for (auto it = first; it != last; ++it) {
        it->second();
    }
    return true;
}

std::vector<PairedDevice> AgentTrust::paired_devices() const {
    std::vector<PairedDevice> devices;
    {
        std::lock_guard lock(paired_mutex_);
        devices.reserve(paired_.size());
        for (const auto& [spki, device] : paired_) {
            devices.push_back(device);
        }
    }
    // std::string compares as unsigned bytes, which is the UTF-8 byte order wanted here.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PairedDevice& a, const PairedDevice& b) { return a.name < b.name; });
    return devices;
}

AgentTrust::RemovalWatch AgentTrust::watch_removal(std::string spki,
                                                   std::function<void()> on_removed) {
    std::lock_guard lock(watchers_->mutex);
    const auto entry = watchers_->by_pin.emplace(std::move(spki), std::move(on_removed));
    return RemovalWatch(watchers_, entry);
}

bool AgentTrust::is_paired(std::string_view spki) const {
    std::lock_guard lock(paired_mutex_);
    return find_pin(paired_, spki) != paired_.end();
}

}  // namespace vesk::session
