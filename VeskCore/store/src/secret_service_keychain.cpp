#include <veskcore/secret_service_keychain.hpp>

#include <memory>
#include <string>

#include <libsecret/secret.h>

namespace veskcore {

namespace {

const SecretSchema& schema() {
    // The schema's name is stored with every item and matched on every search, which keeps other
    // programs' items with the same attribute names out of our searches.
    static const SecretSchema value = {
        "brindlex.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

bool isUnreachable(const GError& error) {
    // Failures to connect to the bus come as I/O errors; a bus without a Secret Service, or one
    // whose service could not be started or stopped answering, as these D-Bus errors.
    if (error.domain == G_IO_ERROR) {
        return true;
    }
    if (error.domain != G_DBUS_ERROR) {
        return false;
    }
    switch (error.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
            return true;
        default:
            return error.code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
                   error.code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
    }
}

KeychainStatus statusOf(const Error& error) {
    if (!error) {
        return KeychainCode::internalFailure;
    }
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return KeychainCode::interactionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return KeychainCode::itemNotFound;
            case SECRET_ERROR_ALREADY_EXISTS:
                return KeychainCode::duplicateItem;
            default:
                return KeychainCode::internalFailure;
        }
    }
    return isUnreachable(*error) ? KeychainCode::notAvailable : KeychainCode::internalFailure;
}

// D-Bus carries only valid UTF-8 without NUL characters; anything else would be cut short or
// refused by GLib, and a shortened name could address another item.
bool isValidText(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

// The matching items, unlocked as far as `flags` asks, or the failure.
vesk::expected<Items, KeychainStatus> search(const KeychainQuery& query, int flags) {
    if (!isValidText(query.service) || !isValidText(query.account)) {
        return vesk::unexpected(KeychainCode::invalidParameter);
    }
    const std::string service(query.service);
    const std::string account(query.account);
    GError* raw = nullptr;
    // The session is what carries secrets to and from the service; open it once here.
    Service secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    Error error(raw);
    if (!secrets) {
        return vesk::unexpected(statusOf(error));
    }
    const Attributes attributes(secret_attributes_build(&schema(), "service", service.c_str(),
                                                        "account", account.c_str(), nullptr));
    Items items(secret_service_search_sync(secrets.get(), &schema(), attributes.get(),
                                           static_cast<SecretSearchFlags>(flags), nullptr, &raw));
    error.reset(raw);
    if (error) {
        return vesk::unexpected(statusOf(error));
    }
    return items;
}

bool anyLocked(const Items& items) {
    for (const GList* node = items.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)) != FALSE) {
            return true;
        }
    }
    return false;
}

Value valueOf(std::span<const std::uint8_t> data) {
    // libsecret copies the bytes into memory that is never swapped out.
    const auto* bytes = data.empty() ? "" : reinterpret_cast<const gchar*>(data.data());
    return Value(
        secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream"));
}

}  // namespace

vesk::expected<Bytes, KeychainStatus> SecretServiceKeychain::copy(const KeychainQuery& query) {
    auto items = search(query, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!items) {
        return vesk::unexpected(items.error());
    }
    if (!*items) {
        return vesk::unexpected(KeychainCode::itemNotFound);
    }
    // Unlocked items come first; only the first one is asked for.
    auto* item = static_cast<SecretItem*>((*items)->data);
    if (secret_item_get_locked(item) != FALSE) {
        return vesk::unexpected(KeychainCode::interactionNotAllowed);
    }
    Value value(secret_item_get_secret(item));
    if (!value) {
        GError* raw = nullptr;
        const bool loaded = secret_item_load_secret_sync(item, nullptr, &raw) != FALSE;
        const Error error(raw);
        if (!loaded) {
            return vesk::unexpected(statusOf(error));
        }
        value.reset(secret_item_get_secret(item));
        if (!value) {
            return vesk::unexpected(KeychainCode::internalFailure);
        }
    }
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return Bytes(bytes, bytes + length);
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query,
                                             std::span<const std::uint8_t> data) {
    auto items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!items) {
        return items.error();
    }
    if (!*items) {
        return KeychainCode::itemNotFound;
    }
    // Either every item gets the new data or none: a half-done update would leave two answers.
    if (anyLocked(*items)) {
        return KeychainCode::interactionNotAllowed;
    }
    const Value value = valueOf(data);
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        GError* raw = nullptr;
        const bool set = secret_item_set_secret_sync(static_cast<SecretItem*>(node->data),
                                                     value.get(), nullptr, &raw) != FALSE;
        const Error error(raw);
        if (!set) {
            return statusOf(error);
        }
    }
    return KeychainCode::success;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query,
                                          std::span<const std::uint8_t> data) {
    // The service would silently replace a matching item; an add must not. Locked items count as
    // matches too, so this asks for no unlocking.
    auto existing = search(query, SECRET_SEARCH_NONE);
    if (!existing) {
        return existing.error();
    }
    if (*existing) {
        return KeychainCode::duplicateItem;
    }
    const std::string service(query.service);
    const std::string account(query.account);
    const std::string label = service + " " + account;
    const Value value = valueOf(data);
    GError* raw = nullptr;
    const bool stored =
        secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value.get(), nullptr, &raw, "service", service.c_str(),
                                          "account", account.c_str(), nullptr) != FALSE;
    const Error error(raw);
    if (stored) {
        return KeychainCode::success;
    }
    // The default alias names a collection that does not exist (a desktop that never made a
    // login keyring); the service answers as if the object had no such method.
    if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                  g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))) {
        return KeychainCode::noDefaultKeychain;
    }
    return statusOf(error);
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    auto items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!items) {
        return items.error();
    }
    if (!*items) {
        return KeychainCode::itemNotFound;
    }
    if (anyLocked(*items)) {
        return KeychainCode::interactionNotAllowed;
    }
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        GError* raw = nullptr;
        const bool deleted =
            secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw) != FALSE;
        const Error error(raw);
        if (!deleted) {
            return statusOf(error);
        }
    }
    return KeychainCode::success;
}

std::shared_ptr<Keychain> systemKeychain() {
    return std::make_shared<SecretServiceKeychain>();
}

}  // namespace veskcore
