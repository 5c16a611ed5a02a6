#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <veskcore/records.hpp>

namespace veskcore {

// A phone-side connection's commands, for code that holds one without its class.
class ClientConnectionProtocol {
  public:
    virtual ~ClientConnectionProtocol() = default;

    virtual void action(std::string_view name, const std::optional<std::string>& arg) const = 0;
    // Each question text mapped to the chosen label (labels joined with commas for a
    // multi-select question).
    virtual void answer(std::string_view id,
                        const std::map<std::string, std::string>& answers) const = 0;
    virtual void cancel() const = 0;
    virtual void decide(std::string_view id, bool allow) const = 0;
    virtual void mediaCommand(const MediaCommandRecord& command) const = 0;
    virtual void requestHistory(std::string_view sessionId) const = 0;
    virtual void sendInput(const InputEventRecord& event) const = 0;
    virtual void sendLayout(std::string_view layoutJson) const = 0;
    virtual void sendMirrorFrame(const Bytes& jpeg, double width, double height, double gridX,
                                 double gridY, double gridWidth, double gridHeight, double gridGap,
                                 std::uint32_t page) const = 0;
    virtual void sendPrompt(std::string_view sessionId, std::string_view text) const = 0;
    virtual void sendTileShot(std::string_view key, const Bytes& jpeg) const = 0;
};

// One connection of a phone to a computer's agent, made by VeskClient::connect. Every command
// returns at once; what it led to comes back through the connection's ClientListener. Releasing the
// object does not end the connection; `cancel` does. No method throws: a failed call into the core
// ends the process.
class ClientConnection : public ClientConnectionProtocol {
  public:
    struct NoHandle {};
    struct UnsafeFromHandle {};
    static constexpr UnsafeFromHandle unsafeFromHandle{};

    ClientConnection(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
    explicit ClientConnection(NoHandle) : handle_(0) {}
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;
    ~ClientConnection() override;

    std::uint64_t handle() const { return handle_; }
    virtual std::uint64_t cloneHandle() const;

    void action(std::string_view name, const std::optional<std::string>& arg) const override;
    void answer(std::string_view id,
                const std::map<std::string, std::string>& answers) const override;
    void cancel() const override;
    void decide(std::string_view id, bool allow) const override;
    void mediaCommand(const MediaCommandRecord& command) const override;
    void requestHistory(std::string_view sessionId) const override;
    void sendInput(const InputEventRecord& event) const override;
    void sendLayout(std::string_view layoutJson) const override;
    void sendMirrorFrame(const Bytes& jpeg, double width, double height, double gridX, double gridY,
                         double gridWidth, double gridHeight, double gridGap,
                         std::uint32_t page) const override;
    void sendPrompt(std::string_view sessionId, std::string_view text) const override;
    void sendTileShot(std::string_view key, const Bytes& jpeg) const override;

  private:
    const std::uint64_t handle_;
};

}  // namespace veskcore
