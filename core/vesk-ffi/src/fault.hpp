#pragma once

#include <stdexcept>
#include <string_view>

namespace vesk_ffi {

// Something unexpected inside the core. Raised as an exception anywhere below an exported
// function; the call's fault guard turns it (or any other exception) into call status 2 with its
// text.
class Fault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ends the process with the text on standard error: for a fault that has nowhere to go, such as
// one raised while another is being reported, or inside a destructor.
[[noreturn]] void fatal(std::string_view text) noexcept;

}  // namespace vesk_ffi
