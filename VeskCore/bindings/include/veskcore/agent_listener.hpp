#pragma once

#include <string>

#include <veskcore/records.hpp>

namespace veskcore {

// Pairing and connection events of the computer's agent. The core calls these on its own threads,
// several at a time, and waits for each to return: an implementation re-posts long work.
class AgentListener {
  public:
    virtual ~AgentListener() = default;

    virtual void devicePaired(PairedDeviceRecord device) = 0;
    virtual void deviceConnected(std::string spki) = 0;
    virtual void deviceDisconnected(std::string spki) = 0;
    virtual void pairingClosed() = 0;
};

}  // namespace veskcore
