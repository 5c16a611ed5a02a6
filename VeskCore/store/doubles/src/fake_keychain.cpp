/*
 * Keeps items in a map keyed by service and account, and answers with the same status codes as a
 * real keychain. Each operation takes the lock, then looks for a failure set through failWith(),
 * and touches the items only when there is none, so a forced failure leaves them unchanged.
 */
#include <veskcore/store-doubles/fake_keychain.hpp>

namespace veskcore {

// Copies both texts, because the query merely views strings that may be gone before the item is.
FakeKeychain::Name FakeKeychain::nameOf(const KeychainQuery& query) {
    return {std::string(query.service), std::string(query.account)};
}

// Call with mutex_ held: it reads failures_ without locking, and std::mutex cannot be locked twice
// by one thread.
KeychainStatus FakeKeychain::failure(Operation operation) const {
    const auto it = failures_.find(operation);
    return it == failures_.end() ? KeychainCode::success : it->second;
}

vesk::expected<Bytes, KeychainStatus> FakeKeychain::copy(const KeychainQuery& query) {
    const std::lock_guard lock(mutex_);
    if (const KeychainStatus status = failure(Operation::copy); status != KeychainCode::success) {
        return vesk::unexpected(status);
    }
    const auto it = items_.find(nameOf(query));
    if (it == items_.end()) {
        return vesk::unexpected(KeychainCode::itemNotFound);
    }
    // Returns a copy, so later updates do not reach the caller's bytes.
    return it->second;
}

KeychainStatus FakeKeychain::update(const KeychainQuery& query,
                                    std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (const KeychainStatus status = failure(Operation::update); status != KeychainCode::success) {
        return status;
    }
    const auto it = items_.find(nameOf(query));
    if (it == items_.end()) {
        return KeychainCode::itemNotFound;
    }
    it->second.assign(data.begin(), data.end());
    return KeychainCode::success;
}

KeychainStatus FakeKeychain::add(const KeychainQuery& query, std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (const KeychainStatus status = failure(Operation::add); status != KeychainCode::success) {
        return status;
    }
    // try_emplace leaves an existing item as it was, so a duplicate add never overwrites data.
    const bool added = items_.try_emplace(nameOf(query), data.begin(), data.end()).second;
    return added ? KeychainCode::success : KeychainCode::duplicateItem;
}

KeychainStatus FakeKeychain::remove(const KeychainQuery& query) {
    const std::lock_guard lock(mutex_);
    if (const KeychainStatus status = failure(Operation::remove); status != KeychainCode::success) {
        return status;
    }
    return items_.erase(nameOf(query)) == 0 ? KeychainCode::itemNotFound : KeychainCode::success;
}

void FakeKeychain::failWith(Operation operation, KeychainStatus status) {
    const std::lock_guard lock(mutex_);
    // Success is stored like any other status, and failure() then reports it as no failure.
    failures_[operation] = status;
}

}  // namespace veskcore
