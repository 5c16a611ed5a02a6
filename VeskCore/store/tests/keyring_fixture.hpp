#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veskcore/records.hpp>

// What the keyring probe writes and expects to read back: test data shaped like the app's items,
// with no real key material.
namespace keyring_fixture {

inline veskcore::IdentityRecord identity() {
    return {veskcore::Bytes{0x30, 0x82, 0x01, 0x0A, 0x00, 0xFF}, veskcore::Bytes{0x30, 0x81, 0x00},
            "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"};
}

inline std::vector<veskcore::PairedDeviceRecord> paired() {
    return {{std::string(64, 'b'), "Ada's phone"}, {std::string(64, 'c'), "Pixel ✓"}};
}

inline constexpr std::string_view instance = "brindlex-0a1b2c3d";

}  // namespace keyring_fixture
