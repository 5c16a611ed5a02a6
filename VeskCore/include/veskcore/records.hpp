#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veskcore {

// A block of raw bytes: a certificate, a key, a stored keychain item.
using Bytes = std::vector<std::uint8_t>;

// A device identity: a self-signed certificate, its private key and the key's pin.
struct IdentityRecord {
    Bytes certDer;
    Bytes keyPkcs8;
    std::string spki;

    friend bool operator==(const IdentityRecord&, const IdentityRecord&) = default;
};

// A paired phone, identified by its pin.
struct PairedDeviceRecord {
    std::string spki;
    std::string name;

    friend bool operator==(const PairedDeviceRecord&, const PairedDeviceRecord&) = default;
};

}  // namespace veskcore
