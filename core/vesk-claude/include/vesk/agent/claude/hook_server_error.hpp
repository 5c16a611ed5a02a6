#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace vesk::agent::claude::server {

// Why the hook server could not start: binding the loopback listener or writing the address file.
class HookServerError {
  public:
    enum class Kind : std::uint8_t {
        Os,         // the operating system refused; the text is the system's
        WriteZero,  // a write of the address file accepted no byte
        Random,     // the secure random-number generator gave no token
    };

    static HookServerError os(std::error_code code) { return HookServerError(Kind::Os, code); }
    static HookServerError write_zero() { return HookServerError(Kind::WriteZero, {}); }
    static HookServerError random() { return HookServerError(Kind::Random, {}); }

    Kind kind() const { return kind_; }
    // The system's error; empty unless the kind is Os.
    const std::error_code& code() const { return code_; }
    std::string message() const;

    friend bool operator==(const HookServerError&, const HookServerError&) = default;

  private:
    HookServerError(Kind kind, std::error_code code) : kind_(kind), code_(code) {}

    Kind kind_;
    std::error_code code_;
};

}  // namespace vesk::agent::claude::server
