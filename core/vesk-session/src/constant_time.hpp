#pragma once

#include <string_view>

#include <openssl/crypto.h>

namespace vesk::session {

// Pins and tokens are compared without an early exit: lengths first, then every byte with the
// differences accumulated, so the time taken does not tell how much of a guess was right.
inline bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vesk::session
