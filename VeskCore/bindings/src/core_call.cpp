/*
 * Moves buffers to and from the core and turns the status of a finished call into a plain return,
 * an exception or the end of the process. The buffer helpers make core calls of their own, each
 * with a fresh status, so releasing an error buffer never overwrites the status being examined. A
 * failure inside those helpers is fatal.
 */
#include "core_call.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ffi_converter.hpp"

namespace veskcore {

void fatalError(std::string_view message) {
    // The view need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

ForeignBuffer foreignBufferFromBytes(std::span<const std::uint8_t> bytes) {
    // ForeignBytes carries a signed 32-bit length. The largest size let through is 2147483647; one
    // more would not fit the cast below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        FfiConverter::lengthOverflow();
    }
    const ForeignBytes lent{static_cast<std::int32_t>(bytes.size()), bytes.data()};
    return fatalOnError([&] {
        return callCore(
            [&](CallStatus* status) { return vesk_ffi_buffer_from_bytes(lent, status); });
    });
}

void deallocateForeignBuffer(ForeignBuffer buffer) {
    fatalOnError(
        [&] { callCore([&](CallStatus* status) { vesk_ffi_buffer_free(buffer, status); }); });
}

VeskError liftVeskError(ForeignBuffer buffer) {
    // lift releases the buffer, also when reading fails, so callers must not release it again.
    const auto error = FfiConverter::lift<vesk_ffi::VeskError>(buffer);
    return error.kind() == vesk_ffi::VeskError::Kind::Invalid ? VeskError::invalid(error.message())
                                                              : VeskError::network(error.message());
}

void checkCallStatus(const CallStatus& status, ErrorLifter lifter) {
    // As an unsigned byte, a code of -1 becomes 255 and lands in the default case.
    switch (static_cast<std::uint8_t>(status.code)) {
        case 0:
            return;
        case 1:
            if (lifter != nullptr) {
                // The lifter takes over the error buffer. Only the path without a lifter releases
                // it here.
                throw lifter(status.error_buf);
            }
            deallocateForeignBuffer(status.error_buf);
            throw InternalError::unexpectedCallError();
        case 2: {
            const ForeignBuffer buffer = status.error_buf;
            if (buffer.len == 0) {
                deallocateForeignBuffer(buffer);
                throw InternalError::corePanic("core panic");
            }
            // With data missing, the release fails in the core and ends the process.
            if (buffer.data == nullptr) {
                deallocateForeignBuffer(buffer);
            }
            // liftString hands the buffer back itself, so a release here would be a second one.
            throw InternalError::corePanic(FfiConverter::liftString(buffer));
        }
        case 3:
            fatalError("Cancellation not supported yet");
        default:
            deallocateForeignBuffer(status.error_buf);
            throw InternalError::unexpectedCallStatusCode();
    }
}

}  // namespace veskcore
