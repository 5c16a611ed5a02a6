/*
 * Wraps the core's free functions. Each one passes an export to callCore or callCoreWithError,
 * which supply the status, and lifts a returned buffer into a C++ value. The two without an error
 * to report run inside fatalOnError, while generating an identity and parsing a pairing text let a
 * failure reach the caller.
 */
#include <veskcore/free_functions.hpp>

#include <vesk_ffi/vesk_ffi.h>

#include "core_call.hpp"
#include "ffi_converter.hpp"

namespace veskcore {

std::string bonjourServiceType() {
    return fatalOnError([] {
        return FfiConverter::liftString(callCore(
            [](CallStatus* status) { return vesk_ffi_fn_func_bonjour_service_type(status); }));
    });
}

IdentityRecord generateIdentity() {
    return FfiConverter::lift<IdentityRecord>(callCoreWithError(
        [](CallStatus* status) { return vesk_ffi_fn_func_generate_identity(status); }));
}

PairingQr parsePairingQr(std::string_view text) {
    return FfiConverter::lift<PairingQr>(callCoreWithError([&](CallStatus* status) {
        return vesk_ffi_fn_func_parse_pairing_qr(FfiConverter::lowerString(text), status);
    }));
}

std::uint32_t protocolVersion() {
    return fatalOnError([] {
        return callCore(
            [](CallStatus* status) { return vesk_ffi_fn_func_protocol_version(status); });
    });
}

}  // namespace veskcore
