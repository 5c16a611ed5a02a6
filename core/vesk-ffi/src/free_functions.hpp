#pragma once

// The interface's functions that belong to no object, and the two routines that its objects share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/expected.hpp>
#include <vesk/session/identity.hpp>
#include <vesk_ffi/records.hpp>
#include <vesk_ffi/vesk_error.hpp>

namespace vesk_ffi {

// The Bonjour service type under which the computer advertises itself: "_vesk._tcp".
std::string bonjour_service_type();

// A fresh device identity for a first launch.
vesk::expected<IdentityRecord, VeskError> generate_identity();

// A scanned pairing code in checked form: a version-1 code whose pin is 64 hexadecimal digits
// (returned in lower case) and whose port is not 0.
vesk::expected<PairingQr, VeskError> parse_pairing_qr(std::string_view text);

// The phone protocol's version, the one that the phone side offers in its hello.
std::uint32_t protocol_version();

// The home folder as the environment gives it now; none when HOME is unset or empty (an empty one
// would make every path below it relative to the current folder).
std::optional<std::filesystem::path> home_folder();

// ".claude/settings.json" in the home folder, read on every call. The file is not looked at.
vesk::expected<std::filesystem::path, VeskError> claude_settings_path();

// The working identity of a stored record. The record's own pin is not read: the certificate's is
// computed anew, so a stale or empty one still gives the right pin.
vesk::expected<vesk::session::Identity, VeskError> identity_from_record(
    const IdentityRecord& record);

}  // namespace vesk_ffi
