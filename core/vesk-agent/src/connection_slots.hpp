#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cutoff.hpp"

namespace vesk::agent {

class ConnectionSlots;

// One connection's slot, from accept to the end of its task; given back when dropped.
class Slot {
  public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

    // Ends the connection from outside its task.
    const std::shared_ptr<Cutoff>& cutoff() const { return cutoff_; }
    // The first byte of the TLS handshake has come.
    void heard();
    // The handshake is over and the session begins: the slot is no longer given up for others.
    void settled();

  private:
    friend class ConnectionSlots;
    Slot(std::shared_ptr<ConnectionSlots> slots, std::uint64_t id, std::shared_ptr<Cutoff> cutoff)
        : slots_(std::move(slots)), id_(id), cutoff_(std::move(cutoff)) {}

    std::shared_ptr<ConnectionSlots> slots_;
    std::uint64_t id_;
    std::shared_ptr<Cutoff> cutoff_;
};

// The fixed number of connection slots and who holds them. Anyone on the network can open
// connections without a certificate, so a slot held by an unfinished handshake is held on
// probation: each address may have only so many unfinished handshakes at once, and when every
// slot is taken, the oldest connection that has not sent a byte yet, else the oldest unfinished
// handshake, gives way to the new connection. A phone that is welcomed keeps its slot.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  public:
    static std::shared_ptr<ConnectionSlots> create(std::size_t slots,
                                                   std::size_t max_unfinished_per_address);

    struct Admission {
        // None: the new connection is to be closed at once.
        std::optional<Slot> slot;
        // The peer whose connection gave way to it, now cut.
        std::optional<std::string> displaced;
        // The server has stopped: no slot, and nothing to report.
        bool closed = false;
    };
    // A slot for a new connection from `peer` ("192.168.1.20:52344") on the socket `fd`.
    Admission admit(const std::string& peer, int fd);
    // Cuts every connection that holds a slot, for `why`, and admits none any more.
    void close(const ConnError& why);

  private:
    friend class Slot;
    enum class Stage { silent, handshaking, settled };
    struct Holder {
        std::string peer;
        std::string address;
        std::shared_ptr<Cutoff> cutoff;
        Stage stage = Stage::silent;
    };

    ConnectionSlots(std::size_t slots, std::size_t max_unfinished_per_address)
        : slots_(slots), max_unfinished_per_address_(max_unfinished_per_address) {}

    void set_stage(std::uint64_t id, Stage stage);
    void release(std::uint64_t id);

    const std::size_t slots_;
    const std::size_t max_unfinished_per_address_;
    std::mutex mutex_;
    // By id, which grows with every admission: the oldest holder comes first.
    std::map<std::uint64_t, Holder> holders_;
    std::uint64_t next_id_ = 0;
    bool closed_ = false;
};

}  // namespace vesk::agent
