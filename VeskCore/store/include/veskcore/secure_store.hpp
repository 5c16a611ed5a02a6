#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/expected.hpp>
#include <veskcore/keychain.hpp>
#include <veskcore/records.hpp>

namespace veskcore {

// The records that the store keeps as JSON.
template <class T>
concept StoredRecord = std::same_as<T, IdentityRecord> || std::same_as<T, PairedDeviceRecord> ||
    std::same_as<T, std::vector<PairedDeviceRecord>>;

// Makes a new device identity; may throw the core's error, which reaches the caller unchanged.
using IdentityGenerator = std::function<IdentityRecord()>;

// The app's secrets and small records in the user's keychain: one generic-password item per key,
// under one service (the app's bundle identifier), read and written whole. Holds nothing but the
// service and the keychain it talks to, takes no lock and may be copied freely; copies share the
// keychain. Nothing is retried, logged or shown here: every failure goes to the caller.
class SecureStore {
  public:
    class StoreError {
      public:
        enum class Kind : std::uint8_t { keychain, corrupt };

        // A keychain call failed with this status.
        static StoreError keychain(KeychainStatus status) { return {Kind::keychain, status, {}}; }
        // The item exists but its bytes are not the JSON of the record asked for.
        static StoreError corrupt(std::string key) {
            return {Kind::corrupt, KeychainCode::success, std::move(key)};
        }

        Kind kind() const { return kind_; }
        KeychainStatus status() const { return status_; }
        const std::string& key() const { return key_; }

        // "Keychain error <status>: <message or unknown>" or "Stored item <key> is unreadable".
        std::string message() const;

        friend bool operator==(const StoreError&, const StoreError&) = default;

      private:
        StoreError(Kind kind, KeychainStatus status, std::string key)
            : kind_(kind), status_(status), key_(std::move(key)) {}

        Kind kind_;
        KeychainStatus status_;
        std::string key_;
    };

    // The key of the device's own identity.
    static constexpr std::string_view identityKey = "identity";

    // A store in the user's keychain (systemKeychain()).
    explicit SecureStore(std::string service);
    SecureStore(std::string service, std::shared_ptr<Keychain> keychain);

    const std::string& service() const { return service_; }

    // The item's bytes, or none when there is no item.
    vesk::expected<std::optional<Bytes>, StoreError> data(std::string_view key) const;
    // Makes the item hold the bytes: updates it, or adds it when there is none. An added item is
    // readable only on this device; an update keeps the item's other properties. The two calls
    // are not one atomic step, and a failed add leaves no item.
    vesk::expected<void, StoreError> set(std::span<const std::uint8_t> bytes,
                                         std::string_view key) const;
    // Deletes the item; no item to delete is no failure.
    vesk::expected<void, StoreError> remove(std::string_view key) const;

    // The item decoded from its JSON form, or none when there is no item; bytes that do not
    // decode give corrupt with the key.
    template <StoredRecord T>
    vesk::expected<std::optional<T>, StoreError> value(std::string_view key) const;
    // Stores the record's JSON form. A text field that is not valid UTF-8 throws the JSON
    // writer's error (a std::exception) and stores nothing.
    template <StoredRecord T>
    vesk::expected<void, StoreError> set(const T& record, std::string_view key) const;

    // The device's identity: read from the item "identity", or, only when there is no such item
    // at all, made by `generate`, stored and returned. An item that is locked or unreadable is
    // an error, never a reason to make a new identity, since that would change the device's pin
    // and unpair every phone. The generator's error and the JSON writer's error are thrown
    // unchanged; a new identity that could not be stored is not returned.
    vesk::expected<IdentityRecord, StoreError> loadOrCreateIdentity(
        const IdentityGenerator& generate) const;

  private:
    KeychainQuery query(std::string_view key) const { return {service_, key}; }

    std::string service_;
    std::shared_ptr<Keychain> keychain_;
};

}  // namespace veskcore
