/*
 * Maps keychain status codes to fixed explanatory texts.
 */
#include <veskcore/keychain.hpp>

namespace veskcore {

std::optional<std::string_view> keychainMessage(KeychainStatus status) {
    // The views point at string literals, which live as long as the program, so callers may keep
    // them.
    switch (status) {
        case KeychainCode::success:
            return "No error";
        case KeychainCode::invalidParameter:
            return "The service or account is not valid text";
        case KeychainCode::notAvailable:
            return "No keychain is available: the Secret Service cannot be reached";
        case KeychainCode::duplicateItem:
            return "The item already exists in the keychain";
        case KeychainCode::noDefaultKeychain:
            return "No default keychain: the Secret Service has no default collection";
        case KeychainCode::itemNotFound:
            return "The item cannot be found in the keychain";
        case KeychainCode::interactionNotAllowed:
            return "The keychain is locked and was not unlocked";
        case KeychainCode::internalFailure:
            return "The Secret Service failed to carry out the request";
        default:
            // An unknown code gives no text instead of a generic one, which leaves the wording to
            // the caller and keeps it apart from internalFailure.
            return std::nullopt;
    }
}

}  // namespace veskcore
