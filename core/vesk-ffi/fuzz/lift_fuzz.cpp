// Feeds arbitrary bytes to the core's reader of every compound argument, through the call frame as
// an export runs it: each call ends in success or in status 2 with the argument's conversion text,
// never in a crash or a leak. What the core accepts must encode to the same bytes again (a map's
// pairs aside), and the app's lenient reader must read it to the same value. The app's reader also
// gets every input for every value that the core sends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

#include "frame.hpp"

namespace {

using namespace vesk_ffi;

ForeignBuffer to_core(std::span<const std::uint8_t> bytes) {
    CallStatus status{};
    const ForeignBuffer buf = vesk_ffi_buffer_from_bytes(
        ForeignBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
    if (status.code != 0) {
        std::abort();
    }
    return buf;
}

void release(ForeignBuffer buf) {
    CallStatus status{};
    vesk_ffi_buffer_free(buf, &status);
    if (status.code != 0) {
        std::abort();
    }
}

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether two values are the same: by their bytes, so that a NaN equals itself.
template <class T>
bool same(const T& a, const T& b) {
    const Writer x = encode(a);
    const Writer y = encode(b);
    return equal(x.view(), y.view());
}

// What the core accepts is exactly what the writer produces, except that a map's pairs come in
// any order and a repeated key collapses.
template <class T>
bool written_back(const T& value, std::span<const std::uint8_t> bytes) {
    return equal(encode(value).view(), bytes);
}
bool written_back(const std::map<std::string, std::string>& value, std::span<const std::uint8_t>) {
    return decode<std::map<std::string, std::string>>(encode(value).view(), ReadMode::strict) ==
           value;
}

template <class T>
void lift_argument(std::string_view name, std::span<const std::uint8_t> bytes) {
    CallStatus status{};
    const ForeignBuffer arg = to_core(bytes);
    call(&status, [&] {
        const OwnedBuffer owned(arg);
        const T value = lift<T>(name, owned);
        // The app reads whatever the core accepts, to the same value.
        if (!written_back(value, bytes) || !same(decode<T>(bytes, ReadMode::lenient), value)) {
            std::abort();
        }
    });
    if (status.code == 0) {
        return;
    }
    const std::string prefix = "Failed to convert arg '" + std::string(name) + "':\n";
    const std::string_view text(reinterpret_cast<const char*>(status.error_buf.data),
                                status.error_buf.len);
    if (status.code != 2 || text.size() <= prefix.size() ||
        text.substr(0, prefix.size()) != prefix) {
        std::abort();
    }
    release(status.error_buf);
}

template <class T>
void read_leniently(std::span<const std::uint8_t> bytes) {
    try {
        (void)decode<T>(bytes, ReadMode::lenient);
    } catch (const ReadError& e) {
        if (e.kind() != ReadError::Kind::buffer_overflow &&
            e.kind() != ReadError::Kind::incomplete_data &&
            e.kind() != ReadError::Kind::unexpected_optional_tag &&
            e.kind() != ReadError::Kind::unexpected_enum_case) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 12) {
        case 0:
            lift_argument<IdentityRecord>("identity", bytes);
            break;
        case 1:
            lift_argument<std::vector<PairedDeviceRecord>>("paired", bytes);
            break;
        case 2:
            lift_argument<std::vector<std::string>>("names", bytes);
            break;
        case 3:
            lift_argument<MediaStateRecord>("state", bytes);
            break;
        case 4:
            lift_argument<std::optional<Bytes>>("artwork_jpeg", bytes);
            break;
        case 5:
            lift_argument<std::optional<std::string>>("arg", bytes);
            break;
        case 6:
            lift_argument<std::map<std::string, std::string>>("answers", bytes);
            break;
        case 7:
            lift_argument<MediaCommandRecord>("command", bytes);
            break;
        case 8:
            lift_argument<InputEventRecord>("event", bytes);
            break;
        case 9:
            lift_argument<Bytes>("jpeg", bytes);
            break;
        case 10:
            read_leniently<ApprovalRecord>(bytes);
            read_leniently<Metrics>(bytes);
            read_leniently<std::vector<SessionRecord>>(bytes);
            read_leniently<std::vector<HistoryItemRecord>>(bytes);
            read_leniently<MirrorFrameRecord>(bytes);
            break;
        default:
            read_leniently<PairingQr>(bytes);
            read_leniently<ClaudeHooksState>(bytes);
            read_leniently<ApprovalOutcomeRecord>(bytes);
            read_leniently<VeskError>(bytes);
            read_leniently<PairedDeviceRecord>(bytes);
            break;
    }
    return 0;
}
