/*
 * Stores byte blobs and records under string keys in a Keychain and turns its status codes into
 * StoreError. Typed reads and writes go through the JSON codec to the byte-level data and set, and
 * loadOrCreateIdentity builds on both layers. A missing item is a normal empty result, while a
 * keychain failure or undecodable bytes is an error; that distinction is what keeps an existing
 * identity from being replaced.
 */
#include <veskcore/secure_store.hpp>

#include "record_json.hpp"

namespace veskcore {

namespace {

// The span borrows the text's memory, so the string must outlive every use of the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string SecureStore::StoreError::message() const {
    switch (kind_) {
        case Kind::keychain: {
            const auto text = keychainMessage(status_);
            // A status without a known message still shows its number, followed by "unknown".
            return "Keychain error " + std::to_string(status_) + ": " +
                   std::string(text ? *text : "unknown");
        }
        case Kind::corrupt:
            return "Stored item " + key_ + " is unreadable";
    }
    return {};
}

SecureStore::SecureStore(std::string service) : SecureStore(std::move(service), systemKeychain()) {}

SecureStore::SecureStore(std::string service, std::shared_ptr<Keychain> keychain)
    : service_(std::move(service)), keychain_(std::move(keychain)) {}

// Three outcomes: an error, an empty optional when the keychain has no such item, or the bytes,
// which may themselves be empty.
vesk::expected<std::optional<Bytes>, SecureStore::StoreError> SecureStore::data(
    std::string_view key) const {
    auto bytes = keychain_->copy(query(key));
    if (bytes) {
        return std::optional<Bytes>(std::move(*bytes));
    }
    if (bytes.error() == KeychainCode::itemNotFound) {
        return std::optional<Bytes>();
    }
    return vesk::unexpected(StoreError::keychain(bytes.error()));
}

vesk::expected<void, SecureStore::StoreError> SecureStore::set(std::span<const std::uint8_t> bytes,
                                                               std::string_view key) const {
    const KeychainStatus updated = keychain_->update(query(key), bytes);
    if (updated == KeychainCode::success) {
        return {};
    }
    // Only itemNotFound may lead on to add. A locked or unreachable keychain has to surface as it
    // is, because the item may well exist.
    if (updated != KeychainCode::itemNotFound) {
        return vesk::unexpected(StoreError::keychain(updated));
    }
    const KeychainStatus added = keychain_->add(query(key), bytes);
    if (added != KeychainCode::success) {
        return vesk::unexpected(StoreError::keychain(added));
    }
    return {};
}

// Removing an item that is not there succeeds, so callers can repeat a removal.
vesk::expected<void, SecureStore::StoreError> SecureStore::remove(std::string_view key) const {
    const KeychainStatus status = keychain_->remove(query(key));
    if (status == KeychainCode::success || status == KeychainCode::itemNotFound) {
        return {};
    }
    return vesk::unexpected(StoreError::keychain(status));
}

template <StoredRecord T>
vesk::expected<std::optional<T>, SecureStore::StoreError> SecureStore::value(
    std::string_view key) const {
    auto bytes = data(key);
    if (!bytes) {
        return vesk::unexpected(std::move(bytes).error());
    }
    if (!*bytes) {
        return std::optional<T>();
    }
    auto record = decodeJson<T>(**bytes);
    if (!record) {
        // Undecodable bytes must not look like a missing item, or loadOrCreateIdentity would write
        // over them.
        return vesk::unexpected(StoreError::corrupt(std::string(key)));
    }
    return record;
}

template <StoredRecord T>
vesk::expected<void, SecureStore::StoreError> SecureStore::set(const T& record,
                                                               std::string_view key) const {
    // The encoded string is a temporary that lives until the whole expression ends, so the span
    // stays valid during the inner set. Encoding comes first: if it throws, the keychain has not
    // been touched.
    return set(bytesOf(encodeJson(record)), key);
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new record type needs its value and set lines as well as its JSON
// functions.
template vesk::expected<std::optional<IdentityRecord>, SecureStore::StoreError>
    SecureStore::value<IdentityRecord>(std::string_view) const;
template vesk::expected<std::optional<PairedDeviceRecord>, SecureStore::StoreError>
    SecureStore::value<PairedDeviceRecord>(std::string_view) const;
template vesk::expected<std::optional<std::vector<PairedDeviceRecord>>, SecureStore::StoreError>
    SecureStore::value<std::vector<PairedDeviceRecord>>(std::string_view) const;
template vesk::expected<void, SecureStore::StoreError> SecureStore::set<IdentityRecord>(
    const IdentityRecord&, std::string_view) const;
template vesk::expected<void, SecureStore::StoreError> SecureStore::set<PairedDeviceRecord>(
    const PairedDeviceRecord&, std::string_view) const;
template vesk::expected<void, SecureStore::StoreError>
SecureStore::set<std::vector<PairedDeviceRecord>>(const std::vector<PairedDeviceRecord>&,
                                                  std::string_view) const;

vesk::expected<IdentityRecord, SecureStore::StoreError> SecureStore::loadOrCreateIdentity(
    const IdentityGenerator& generate) const {
    auto stored = value<IdentityRecord>(identityKey);
    if (!stored) {
        return vesk::unexpected(std::move(stored).error());
    }
    if (*stored) {
        return std::move(**stored);
    }
    // Reached only when the keychain has said that no identity exists. The new one is returned
    // only after it was stored; otherwise the caller would use an identity that the next start
    // could not find.
    IdentityRecord identity = generate();
    if (auto written = set(bytesOf(encodeJson(identity)), identityKey); !written) {
        return vesk::unexpected(std::move(written).error());
    }
    return identity;
}

}  // namespace veskcore
