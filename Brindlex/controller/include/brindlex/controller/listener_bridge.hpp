#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include <brindlex/controller/pairing.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <veskcore/agent_listener.hpp>

namespace brindlex {

// The agent's listener: each report from a core thread becomes a task on the main queue, in the
// order the core made the calls, that reaches the pairing if the bridge and the pairing still
// exist, and is dropped otherwise. Nothing of the pairing is touched on a core thread.
class ListenerBridge final : public veskcore::AgentListener,
                             public std::enable_shared_from_this<ListenerBridge> {
  public:
    ListenerBridge(Pairing* pairing, DispatchQueue& main) : pairing_(pairing), main_(main) {}

    void devicePaired(veskcore::PairedDeviceRecord device) override;
    void deviceConnected(std::string spki) override;
    void deviceDisconnected(std::string spki) override;
    void pairingClosed() override;

  private:
    void post(std::function<void(Pairing&)> event);

    QPointer<Pairing> pairing_;  // read on the main thread only
    DispatchQueue& main_;
};

}  // namespace brindlex
