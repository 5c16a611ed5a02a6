#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <vesk/expected.hpp>
#include <veskcore/records.hpp>

namespace veskcore {

// The result of a keychain call: 0 for success, a negative code for each kind of failure. The
// codes are those of the macOS keychain for the same conditions, so that a code shown in an error
// text means the same thing on every platform.
using KeychainStatus = std::int32_t;

namespace KeychainCode {
inline constexpr KeychainStatus success = 0;
// The service or the account is not text that the keychain can hold.
inline constexpr KeychainStatus invalidParameter = -50;
// No keychain answers: no Secret Service on the session bus, or no session bus at all.
inline constexpr KeychainStatus notAvailable = -25291;
inline constexpr KeychainStatus duplicateItem = -25299;
inline constexpr KeychainStatus itemNotFound = -25300;
// There is no default collection (keyring) to create items in.
inline constexpr KeychainStatus noDefaultKeychain = -25307;
// The item or its collection is locked and was not unlocked (the user refused, or no prompt could
// be shown).
inline constexpr KeychainStatus interactionNotAllowed = -25308;
inline constexpr KeychainStatus internalFailure = -26276;
}  // namespace KeychainCode

// The text that explains a status, or none for a code that no keychain layer of ours gives.
std::optional<std::string_view> keychainMessage(KeychainStatus status);

// Names one generic-password item: the service it belongs to and its account within it.
struct KeychainQuery {
    std::string_view service;
    std::string_view account;
};

// The keychain calls that the secure store is built on. Each is one call to the keychain; a
// sequence of calls is not atomic.
class Keychain {
  public:
    virtual ~Keychain() = default;

    // The data of the matching item; itemNotFound when there is none.
    virtual vesk::expected<Bytes, KeychainStatus> copy(const KeychainQuery& query) = 0;
    // Replaces the data of every matching item; itemNotFound when there is none.
    virtual KeychainStatus update(const KeychainQuery& query,
                                  std::span<const std::uint8_t> data) = 0;
    // Creates the item, readable only on this device; duplicateItem when one matches already.
    virtual KeychainStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;
    // Deletes every matching item; itemNotFound when there is none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

// The user's keychain on this platform: on Linux the desktop's Secret Service.
std::shared_ptr<Keychain> systemKeychain();

}  // namespace veskcore
