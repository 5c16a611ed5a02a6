#pragma once

#include <chrono>

#include <vesk/transport/connector.hpp>

namespace vesk::transport {

// TCP connections under one time limit per connect, covering the name lookup and every address
// tried.
class LanConnector final : public Connector {
  public:
    explicit LanConnector(std::chrono::steady_clock::duration timeout) : timeout_(timeout) {}

    std::chrono::steady_clock::duration timeout() const { return timeout_; }

    // Tries the addresses of `target` in the resolver's order until one connects. Fails with
    // the last address's error, "could not resolve to any address" when there was none, or
    // "connect timeout" when the limit passed first.
    boost::asio::awaitable<vesk::expected<ByteStream, IoError>> connect(
        Target target) const override;

  private:
    std::chrono::steady_clock::duration timeout_;
};

}  // namespace vesk::transport
