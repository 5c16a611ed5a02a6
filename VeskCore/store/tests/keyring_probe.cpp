// A second process for the Secret Service tests. Usage: veskcore-keyring-probe COMMAND SERVICE
//   write   stores the fixture's identity (which must be new), paired list and instance name
//   read    checks that all three are there as written, without making an identity
//   report  prints, one line each, what reading, loading the identity, writing and removing the
//           item "identity" give: "ok" or the error's text
//   locked  stores the fixture's identity, locks the default collection, then reports
// Exits 0 when the command did what it says. Prints no item's bytes.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <libsecret/secret.h>

#include <veskcore/secure_store.hpp>

#include "keyring_fixture.hpp"

namespace {

using veskcore::Bytes;
using veskcore::SecureStore;

// Stops at the first failure, so the later items are then not written.
int write(const SecureStore& store) {
    int generated = 0;
    const auto identity = store.loadOrCreateIdentity([&] {
        ++generated;
        return keyring_fixture::identity();
    });
    if (!identity) {
        std::cerr << "identity: " << identity.error().message() << '\n';
        return 1;
    }
    // The generator's call count tells a new identity from a stored one: 0 means the service name
    // already had an identity, which loadOrCreateIdentity returned instead.
    if (generated != 1) {
        std::cerr << "identity: an identity existed before\n";
        return 1;
    }
    if (const auto set = store.set(keyring_fixture::paired(), "paired"); !set) {
        std::cerr << "paired: " << set.error().message() << '\n';
        return 1;
    }
    const std::string_view instance = keyring_fixture::instance;
    // The instance name goes in as raw bytes through the byte overload, not as JSON, and read
    // compares it the same way.
    if (const auto set = store.set(Bytes(instance.begin(), instance.end()), "instance"); !set) {
        std::cerr << "instance: " << set.error().message() << '\n';
        return 1;
    }
    return 0;
}

// Unlike write, this goes on after a mismatch, so that one run names every item that differs.
int read(const SecureStore& store) {
    int failures = 0;
    int generated = 0;
    const auto identity = store.loadOrCreateIdentity([&] {
        ++generated;
        // An empty record cannot equal the fixture's identity, so a call of this generator shows
        // up in the comparison as well as in the count.
        return veskcore::IdentityRecord{};
    });
    if (!identity || generated != 0 || !(*identity == keyring_fixture::identity())) {
        std::cerr << "identity: not the one written\n";
        ++failures;
    }
    const auto paired = store.value<std::vector<veskcore::PairedDeviceRecord>>("paired");
    // The order matters: first no error, then an item present, and only then is the list
    // dereferenced and compared.
    if (!paired || !*paired || **paired != keyring_fixture::paired()) {
        std::cerr << "paired: not the list written\n";
        ++failures;
    }
    const std::string_view instance = keyring_fixture::instance;
    const auto name = store.data("instance");
    if (!name || !*name || **name != Bytes(instance.begin(), instance.end())) {
        std::cerr << "instance: not the name written\n";
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// A missing item also counts as "ok", because data then holds an empty optional rather than an
// error.
template <class Result>
std::string outcome(const Result& result) {
    return result ? std::string("ok") : result.error().message();
}

// The steps act on the same item and their order is part of the output the tests compare: set
// overwrites whatever identity is there and remove then deletes it. Failures are printed, not
// returned, so the exit code stays 0.
int report(const SecureStore& store) {
    int generated = 0;
    std::cout << "data: " << outcome(store.data(SecureStore::identityKey)) << '\n';
    std::cout << "loadOrCreateIdentity: " << outcome(store.loadOrCreateIdentity([&] {
        ++generated;
        return keyring_fixture::identity();
    })) << '\n';
    std::cout << "generated: " << generated << '\n';
    std::cout << "set: " << outcome(store.set(Bytes{1, 2, 3}, SecureStore::identityKey)) << '\n';
    std::cout << "remove: " << outcome(store.remove(SecureStore::identityKey)) << '\n';
    return 0;
}

bool lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection != nullptr) {
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects were locked, so 1 means that this one collection was.
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        // This frees only the list's node; the reference to the collection is given up separately.
        g_list_free(objects);
        g_object_unref(collection);
    }
    // Does nothing when no error was set, so success and failure share this cleanup.
    g_clear_error(&error);
    g_object_unref(service);
    return locked;
}

// The identity must be stored before locking, since a locked collection takes no new item. With it
// in place, the report shows whether a locked item is mistaken for a missing one.
int locked(const SecureStore& store) {
    if (!store.set(keyring_fixture::identity(), SecureStore::identityKey)) {
        std::cerr << "could not store the identity\n";
        return 1;
    }
    if (!lockDefaultCollection()) {
        std::cerr << "could not lock the default collection\n";
        return 1;
    }
    return report(store);
}

}  // namespace

int main(int argc, char** argv) {
    // The program's name, the command and the service. Wrong usage exits with 2, which keeps it
    // apart from a failed command's 1.
    if (argc != 3) {
        std::cerr << "usage: veskcore-keyring-probe write|read|report|locked SERVICE\n";
        return 2;
    }
    const std::string_view command = argv[1];
    const SecureStore store(argv[2]);
    if (command == "write") {
        return write(store);
    }
    if (command == "read") {
        return read(store);
    }
    if (command == "report") {
        return report(store);
    }
    if (command == "locked") {
        return locked(store);
    }
    std::cerr << "unknown command " << command << '\n';
    return 2;
}
