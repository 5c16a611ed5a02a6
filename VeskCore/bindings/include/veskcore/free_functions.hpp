#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <veskcore/records.hpp>

namespace veskcore {

// The service type under which the computer advertises itself.
std::string bonjourServiceType();
// A new device identity. Throws VeskError or InternalError.
IdentityRecord generateIdentity();
// A scanned pairing code. Throws VeskError ("This is not a Brindlex pairing code.", "This pairing
// code is damaged.") or InternalError.
PairingQr parsePairingQr(std::string_view text);
// The version of the phone protocol that the core speaks.
std::uint32_t protocolVersion();

}  // namespace veskcore
