#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vesk_ffi {

// The declared failure of an exported function; it reaches the app as call status 1. Its tag on
// the wire is the kind's value.
class VeskError {
  public:
    enum class Kind : std::int32_t { Invalid = 1, Network = 2 };

    static VeskError invalid(std::string message) {
        return VeskError(Kind::Invalid, std::move(message));
    }
    static VeskError network(std::string message) {
        return VeskError(Kind::Network, std::move(message));
    }
    static VeskError home_not_set() { return invalid("HOME is not set"); }
    static VeskError agent_not_running() { return invalid("agent is not running"); }
    static VeskError not_a_pairing_code() {
        return invalid("This is not a Brindlex pairing code.");
    }
    static VeskError damaged_pairing_code() { return invalid("This pairing code is damaged."); }

    Kind kind() const { return kind_; }
    // The display text: the message alone, whatever the kind.
    std::string message() const { return message_; }

    friend bool operator==(const VeskError&, const VeskError&) = default;

  private:
    VeskError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vesk_ffi
