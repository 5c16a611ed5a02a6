#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <veskcore/keychain.hpp>

namespace veskcore {

// A keychain that lives in memory, for tests of the code above the keychain. It can be told to
// fail an operation, so that the handling of a locked or broken keychain can be tested too.
class FakeKeychain final : public Keychain {
  public:
    enum class Operation : std::uint8_t { copy, update, add, remove };

    vesk::expected<Bytes, KeychainStatus> copy(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus remove(const KeychainQuery& query) override;

    // Every later call of the operation gives the status and changes nothing; success restores
    // the normal behaviour.
    void failWith(Operation operation, KeychainStatus status);

  private:
    using Name = std::pair<std::string, std::string>;

    static Name nameOf(const KeychainQuery& query);
    KeychainStatus failure(Operation operation) const;

    mutable std::mutex mutex_;
    std::map<Name, Bytes> items_;
    std::map<Operation, KeychainStatus> failures_;
};

}  // namespace veskcore
