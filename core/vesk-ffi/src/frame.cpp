/*
 * Fills a CallStatus with a call's failure and converts plain arguments; a bad argument is thrown
 * as a Fault, which the guard in call() catches.
 */
#include "frame.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk_ffi {

void fatal(std::string_view text) noexcept {
    // The view need not end in a null, so the precision bounds how far fprintf reads.
    std::fprintf(stderr, "vesk-core: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
}

namespace detail {

void report_fault(CallStatus* status, const char* text) noexcept {
    status->code = 2;
    status->error_buf = buffer_of(std::string_view(text != nullptr ? text : "Unknown panic!"));
}

void report_error(CallStatus* status, const VeskError& error) {
    // Encoding comes first: if it throws, the status is still untouched and the guard in call()
    // reports code 2 instead.
    const ForeignBuffer encoded = lower(error);
    status->code = 1;
    status->error_buf = encoded;
}

}  // namespace detail

Fault conversion_fault(std::string_view name, std::string_view reason) {
    std::string text = "Failed to convert arg '";
    text += name;
    text += "':\n";
    text += reason;
    return Fault(text);
}

std::string lift_string(const OwnedBuffer& buf) {
    return std::string(buf.text());
}

bool lift_bool(std::string_view name, std::int8_t byte) {
    if (byte != 0 && byte != 1) {
        throw conversion_fault(name, "unexpected byte for Boolean");
    }
    return byte == 1;
}

}  // namespace vesk_ffi
