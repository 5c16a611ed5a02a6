#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veskcore/client_connection.hpp>
#include <veskcore/client_listener.hpp>
#include <veskcore/records.hpp>

namespace veskcore {

// The phone side's client, for code that holds one without its class.
class VeskClientProtocol {
  public:
    virtual ~VeskClientProtocol() = default;

    virtual std::shared_ptr<ClientConnection> connect(
        std::string_view agentSpki, const std::vector<std::string>& hosts, std::uint16_t port,
        const std::optional<std::string>& pairingToken,
        std::shared_ptr<ClientListener> listener) const = 0;
    virtual std::string spki() const = 0;
};

// The phone's long-term identity and names, from which it connects to agents. Owns one
// counted reference of the core's client, as VeskAgent does of its agent.
class VeskClient : public VeskClientProtocol {
  public:
    struct NoHandle {};
    struct UnsafeFromHandle {};
    static constexpr UnsafeFromHandle unsafeFromHandle{};

    // Throws VeskError (Invalid when the identity does not load) or InternalError.
    VeskClient(const IdentityRecord& identity, std::string_view deviceName,
               std::string_view appVersion);
    VeskClient(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
    explicit VeskClient(NoHandle) : handle_(0) {}
    VeskClient(const VeskClient&) = delete;
    VeskClient& operator=(const VeskClient&) = delete;
    ~VeskClient() override;

    std::uint64_t handle() const { return handle_; }
    virtual std::uint64_t cloneHandle() const;

    // Starts a connection and returns at once; hosts are tried in order, each on `port`. The
    // token goes only with the first connection after scanning the computer's pairing code.
    std::shared_ptr<ClientConnection> connect(
        std::string_view agentSpki, const std::vector<std::string>& hosts, std::uint16_t port,
        const std::optional<std::string>& pairingToken,
        std::shared_ptr<ClientListener> listener) const override;
    std::string spki() const override;

  private:
    const std::uint64_t handle_;
};

}  // namespace veskcore
