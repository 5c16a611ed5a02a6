#pragma once

#include <string>

#include <vesk/expected.hpp>
#include <veskcore/secure_store.hpp>

namespace brindlex {

// The text a user sees for the failure being handled (call inside a catch block): a keychain
// store's error its own text; the core's error its case and quoted message
// (Invalid(message: "...")); a fault of the bindings its case; anything else its own what().
std::string currentErrorText();

// The value, or the store's error thrown, for the one catch of a sequence of steps.
template <class T>
T orThrow(vesk::expected<T, veskcore::SecureStore::StoreError> result) {
    if (!result) {
        throw std::move(result).error();
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

}  // namespace brindlex
