#pragma once

#include <string>

#include <vesk/session/trust.hpp>

namespace vesk::agent {

// Where the agent reports pairings and connections to the app. Each call runs on the calling
// core thread and returns when the app returns; the app only re-posts the work, so calls are
// quick. A failure on the app's side is an exception, which ends the calling connection task.
class AgentEvents {
  public:
    virtual ~AgentEvents() = default;

    // A new phone has been added to the paired devices.
    virtual void device_paired(session::PairedDevice device) = 0;
    // A phone has been welcomed and its session starts.
    virtual void device_connected(std::string spki) = 0;
    // That session has ended.
    virtual void device_disconnected(std::string spki) = 0;
    // A phone's attempt closed the pairing window: it paired, it came after the deadline, or it
    // was the failure that reached the window's limit. A failure that leaves the window open is
    // not reported.
    virtual void pairing_closed() = 0;
};

}  // namespace vesk::agent
