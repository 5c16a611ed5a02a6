/*
 * Implements the client object over its core handle, which the constructor obtains and the
 * destructor gives back. Calls use a fresh reference from cloneHandle, so handle_ stays owned by
 * this object. connect also hands the core a listener and wraps the handle it returns in a
 * ClientConnection.
 */
#include <veskcore/vesk_client.hpp>

#include <vesk_ffi/vesk_ffi.h>

#include "callback_tables.hpp"
#include "object_call.hpp"

namespace veskcore {

namespace {

// Errors from the core and a returned handle of 0 are both thrown from here, so a failed
// construction leaves no VeskClient behind.
std::uint64_t newClient(const IdentityRecord& identity, std::string_view deviceName,
                        std::string_view appVersion) {
    return constructed(callCoreWithError([&](CallStatus* status) {
        auto lowered = lowerAll(identity, deviceName, appVersion);
        return std::apply(
            [&](auto... arg) { return vesk_ffi_fn_constructor_veskclient_new(arg..., status); },
            lowered);
    }));
}

}  // namespace

VeskClient::VeskClient(const IdentityRecord& identity, std::string_view deviceName,
                       std::string_view appVersion)
    : handle_(newClient(identity, deviceName, appVersion)) {}

VeskClient::~VeskClient() {
    releaseHandle(handle_, &vesk_ffi_fn_free_veskclient);
}

std::uint64_t VeskClient::cloneHandle() const {
    return cloneObjectHandle(handle_, &vesk_ffi_fn_clone_veskclient, "VeskClient");
}

std::shared_ptr<ClientConnection> VeskClient::connect(
    std::string_view agentSpki, const std::vector<std::string>& hosts, std::uint16_t port,
    const std::optional<std::string>& pairingToken,
    std::shared_ptr<ClientListener> listener) const {
    return fatalOnError([&] {
        // Thrown inside fatalOnError, so a null listener is fatal here, whereas the agent's
        // constructor lets the same error out to its caller.
        if (!listener) {
            throw InternalError::unexpectedNullPointer();
        }
        const std::uint64_t connection = callCore([&](CallStatus* status) {
            // The steps of callMethod are written out because the export also takes a listener
            // handle. The handle is inserted after the arguments are lowered, so an exception from
            // lowering leaves no listener in the map.
            const std::uint64_t self = cloneHandle();
            auto lowered = lowerAll(agentSpki, hosts, port, pairingToken);
            const std::uint64_t listenerHandle = handleMap<ClientListener>().insert(listener);
            return std::apply(
                [&](auto... arg) {
                    return vesk_ffi_fn_method_veskclient_connect(self, arg..., listenerHandle,
                                                                 status);
                },
                lowered);
        });
        // constructed refuses a handle of 0 before a ClientConnection is built around it.
        return std::make_shared<ClientConnection>(ClientConnection::unsafeFromHandle,
                                                  constructed(connection));
    });
}

std::string VeskClient::spki() const {
    return fatalOnError([&] {
        return FfiConverter::liftString(callMethod(*this, &vesk_ffi_fn_method_veskclient_spki));
    });
}

}  // namespace veskcore
