/*
 * Supplies the calls that need no object: making and restoring identities, checking pairing codes,
 * and building paths under the home folder. Expected failures come back as a VeskError in the
 * returned value, and errors from the session library keep only their message. Nothing is kept
 * between calls.
 */
#include "free_functions.hpp"

#include <cstdlib>

#include <vesk/proto/messages.hpp>
#include <vesk/proto/qr.hpp>

#include "convert.hpp"

namespace vesk_ffi {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower_hex(char c) {
    // 'B' becomes 'B' - 'A' + 'a', which is 'b'; digits and lower-case letters pass unchanged.
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string bonjour_service_type() {
    return "_vesk._tcp";
}

vesk::expected<IdentityRecord, VeskError> generate_identity() {
    auto identity = vesk::session::Identity::generate();
    if (!identity) {
        return vesk::unexpected(VeskError::invalid(identity.error().message()));
    }
    return to_record(*identity);
}

vesk::expected<PairingQr, VeskError> parse_pairing_qr(std::string_view text) {
    auto payload = vesk::proto::QrPayload::from_json(text);
    // Text that does not parse is no pairing code at all; text that parses but fails the checks
    // below is a damaged one.
    if (!payload) {
        return vesk::unexpected(VeskError::not_a_pairing_code());
    }
    bool pin_ok = payload->spki.size() == 64;
    // pin_ok can only turn from true to false here, so one bad character, such as a 'g' among 64,
    // rejects the pin.
    for (const char c : payload->spki) {
        pin_ok = pin_ok && is_hex(c);
    }
    if (!pin_ok || payload->port == 0) {
        return vesk::unexpected(VeskError::damaged_pairing_code());
    }
    for (char& c : payload->spki) {
        c = lower_hex(c);
    }
    return PairingQr{std::move(payload->instance), std::move(payload->spki),
                     std::move(payload->hosts), payload->port, std::move(payload->token)};
}

std::uint32_t protocol_version() {
    return vesk::proto::PROTOCOL_VERSION;
}

std::optional<std::filesystem::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home);
}

vesk::expected<std::filesystem::path, VeskError> claude_settings_path() {
    const auto home = home_folder();
    if (!home) {
        return vesk::unexpected(VeskError::home_not_set());
    }
    // path's "/" puts a separator in only where the left side lacks one.
    return *home / ".claude" / "settings.json";
}

vesk::expected<vesk::session::Identity, VeskError> identity_from_record(
    const IdentityRecord& record) {
    auto identity = vesk::session::Identity::from_parts(record.cert_der, record.key_pkcs8);
    if (!identity) {
        return vesk::unexpected(VeskError::invalid(identity.error().message()));
    }
    // *identity is an lvalue inside the expected, so without the explicit move it would not be
    // moved out.
    return std::move(*identity);
}

}  // namespace vesk_ffi
