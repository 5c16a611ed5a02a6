#pragma once

#include <veskcore/keychain.hpp>

namespace veskcore {

// The desktop's Secret Service over the session bus (GNOME Keyring, KWallet). An item is a secret
// of our own schema with the attributes "service" and "account", created in the default
// collection; its secret is the data, bytes as they are. A locked item or collection is unlocked
// through the desktop's prompt; one that stays locked gives interactionNotAllowed, never
// itemNotFound, so that a locked item is never taken for a missing one.
class SecretServiceKeychain final : public Keychain {
  public:
    vesk::expected<Bytes, KeychainStatus> copy(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
};

}  // namespace veskcore
