#pragma once

#include <mutex>
#include <optional>

#include <vesk/agent/conn_error.hpp>

namespace vesk::agent {

// Ends one connection from outside its task: shutting the socket down makes whatever the task
// waits on (the TLS handshake, a read, a write that the phone does not take) fail at once, while
// the descriptor stays the task's to close. Safe from any thread.
class Cutoff {
  public:
    explicit Cutoff(int fd) : fd_(fd) {}

    Cutoff(const Cutoff&) = delete;
    Cutoff& operator=(const Cutoff&) = delete;

    // Shuts the socket down, unless detached; the first reason is the one kept.
    void cut(ConnError why);
    // Called before the socket is closed: the system may give its number to the next connection
    // at once, and that one must never be shut by mistake.
    void detach();
    // Why the connection was cut, if it was.
    std::optional<ConnError> reason() const;

  private:
    mutable std::mutex mutex_;
    int fd_;
    std::optional<ConnError> reason_;
};

}  // namespace vesk::agent
