// The exports that belong to no object: versioning, callback registration, object lifetime and
// the free functions.

#include <cstddef>
#include <cstdint>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/interface.hpp>

#include "client_connection.hpp"
#include "frame.hpp"
#include "free_functions.hpp"
#include "proxies.hpp"
#include "vesk_agent.hpp"
#include "vesk_client.hpp"

using namespace vesk_ffi;

// --- Versioning ---

extern "C" std::uint32_t vesk_ffi_contract_version(void) {
    // Takes no status, since returning a constant cannot fail.
    return api::CONTRACT_VERSION;
}

// Each checksum comes from the description of its entry, against which the entry's declaration in
// vesk_ffi.h is held here as well.
#define VESK_FFI_CHECKSUM_FUNC(name, sig)                                                   \
    static_assert(                                                                          \
        api::export_shape(api::Kind::func, sig) == api::shape_of(&vesk_ffi_fn_func_##name), \
        "vesk_ffi_fn_func_" #name " differs from its description");                         \
    extern "C" std::uint16_t vesk_ffi_checksum_func_##name(void) {                          \
        constexpr std::uint16_t value = api::checksum(api::Kind::func, "", #name, sig);     \
        return value;                                                                       \
    }
// For the object veskclient and the name spki, this compares the declared
// vesk_ffi_fn_method_veskclient_spki with its description and defines
// vesk_ffi_checksum_method_veskclient_spki. The value is constexpr, so the checksum is worked out
// while compiling and the export only returns it.
#define VESK_FFI_CHECKSUM_METHOD(object, name, sig)                                            \
    static_assert(api::export_shape(api::Kind::method, sig) ==                                 \
                      api::shape_of(&vesk_ffi_fn_method_##object##_##name),                    \
                  "vesk_ffi_fn_method_" #object "_" #name " differs from its description");    \
    extern "C" std::uint16_t vesk_ffi_checksum_method_##object##_##name(void) {                \
        constexpr std::uint16_t value = api::checksum(api::Kind::method, #object, #name, sig); \
        return value;                                                                          \
    }
// The name new is fixed here, so an object can have one constructor in the description.
#define VESK_FFI_CHECKSUM_CONSTRUCTOR(object, sig)                                         \
    static_assert(api::export_shape(api::Kind::constructor, sig) ==                        \
                      api::shape_of(&vesk_ffi_fn_constructor_##object##_new),              \
                  "vesk_ffi_fn_constructor_" #object "_new differs from its description"); \
    extern "C" std::uint16_t vesk_ffi_checksum_constructor_##object##_new(void) {          \
        constexpr std::uint16_t value =                                                    \
            api::checksum(api::Kind::constructor, #object, "new", sig);                    \
        return value;                                                                      \
    }
// A callback has no exported function to compare with, so the type of its slot is used: the empty
// braces make a null pointer that only carries that type. The export is named like a method's
// checksum, so a callback table and an object must not share both names.
#define VESK_FFI_CHECKSUM_CALLBACK(object, name, sig)                                            \
    static_assert(                                                                               \
        api::callback_shape(sig) == api::shape_of(decltype(api::tables::object::name){}),        \
        "the slot " #name " of the " #object " table differs from its description");             \
    extern "C" std::uint16_t vesk_ffi_checksum_method_##object##_##name(void) {                  \
        constexpr std::uint16_t value = api::checksum(api::Kind::callback, #object, #name, sig); \
        return value;                                                                            \
    }

// The four lists of the description generate all the checks and checksum exports. An entry added
// to a list without its declaration or its table slot stops the build here.
VESK_FFI_FUNCS(VESK_FFI_CHECKSUM_FUNC)
VESK_FFI_METHODS(VESK_FFI_CHECKSUM_METHOD)
VESK_FFI_CONSTRUCTORS(VESK_FFI_CHECKSUM_CONSTRUCTOR)
VESK_FFI_CALLBACK_METHODS(VESK_FFI_CHECKSUM_CALLBACK)

namespace {

// The method slots of each table come in the order of the description, right after free and
// clone, and nothing follows them.
struct Slot {
    // The name marks where one table ends and the next begins.
    std::string_view table;
    std::size_t offset;
    // Repeated in every slot of the table, so that the last slot can be checked against it.
    std::size_t table_size;
};

// The list is expanded in the order of the description, and the methods of one table must stand
// next to each other in it, because the check below takes a change of name for a new table.
constexpr Slot SLOTS[] = {
#define VESK_FFI_SLOT(object, name, sig) \
    {#object, offsetof(api::tables::object, name), sizeof(api::tables::object)},
    VESK_FFI_CALLBACK_METHODS(VESK_FFI_SLOT)
#undef VESK_FFI_SLOT
};

// Walks the slots and expects each one a pointer further than the one before. With pointers of 8
// bytes, a table of three methods must have them at 16, 24 and 32 and be 40 bytes in size.
constexpr bool slots_in_order() {
    constexpr std::size_t pointer = sizeof(void (*)());
    // Places 0 and 1 belong to free and clone, so a table's first method is at place 2.
    std::size_t index = 2;
    for (std::size_t i = 0; i < std::size(SLOTS); ++i) {
        // At the first slot there is no earlier one to compare with, hence the test of i before
        // the name is looked at.
        if (i > 0 && SLOTS[i].table != SLOTS[i - 1].table) {
            index = 2;
        }
        if (SLOTS[i].offset != index * pointer) {
            return false;
        }
        ++index;
        // The end of the array is tested first, so the slot after the last one is never read.
        const bool last_of_table =
            i + 1 == std::size(SLOTS) || SLOTS[i + 1].table != SLOTS[i].table;
        // After the last method, index counts all the pointers in the table, so a larger size
        // means an extra member or padding behind it.
        if (last_of_table && SLOTS[i].table_size != index * pointer) {
            return false;
        }
    }
    return true;
}

static_assert(slots_in_order(), "a callback table's slots differ from the description");
// The walk above starts at place 2 and says nothing about the first two, so clone is pinned to
// place 1 here.
static_assert(offsetof(AgentListenerVTable, clone) == sizeof(void (*)()) &&
              offsetof(ClientListenerVTable, clone) == sizeof(void (*)()) &&
              offsetof(ExtrasHandlerVTable, clone) == sizeof(void (*)()) &&
              offsetof(MediaControllerVTable, clone) == sizeof(void (*)()));

}  // namespace

// --- Callback registration ---

extern "C" void vesk_ffi_init_callback_vtable_agentlistener(const AgentListenerVTable* vtable) {
    // Only the pointer is kept, so the table must stay alive and unchanged for as long as
    // callbacks may go through it. The release order makes the table's contents, written before
    // this call, visible to a thread that loads the pointer with acquire order.
    AGENT_LISTENER_VTABLE.store(vtable, std::memory_order_release);
}

extern "C" void vesk_ffi_init_callback_vtable_clientlistener(const ClientListenerVTable* vtable) {
    // Each interface has its own pointer, so registering one leaves the other three as they were.
    // A second registration of the same interface replaces its pointer.
    CLIENT_LISTENER_VTABLE.store(vtable, std::memory_order_release);
}

extern "C" void vesk_ffi_init_callback_vtable_extrashandler(const ExtrasHandlerVTable* vtable) {
    EXTRAS_HANDLER_VTABLE.store(vtable, std::memory_order_release);
}

extern "C" void vesk_ffi_init_callback_vtable_mediacontroller(const MediaControllerVTable* vtable) {
    MEDIA_CONTROLLER_VTABLE.store(vtable, std::memory_order_release);
}

// --- Object lifetime ---

extern "C" std::uint64_t vesk_ffi_fn_clone_veskagent(std::uint64_t handle, CallStatus*) {
    // The result stands for a further reference, which must be freed or spent on a method call in
    // its own right. The status is left untouched here and in the two clones that follow.
    return Ref<VeskAgent>::clone_handle(handle);
}

extern "C" std::uint64_t vesk_ffi_fn_clone_veskclient(std::uint64_t handle, CallStatus*) {
    return Ref<VeskClient>::clone_handle(handle);
}

extern "C" std::uint64_t vesk_ffi_fn_clone_clientconnection(std::uint64_t handle, CallStatus*) {
    return Ref<ClientConnection>::clone_handle(handle);
}

extern "C" void vesk_ffi_fn_free_veskagent(std::uint64_t handle, CallStatus* status) {
    // Adopting makes a temporary owner that is destroyed at the end of the statement, which drops
    // the reference. If it was the last one, the agent is destroyed inside call, so a fault on the
    // way reaches the status.
    call(status, [&] { Ref<VeskAgent>::adopt(handle); });
}

// Releasing a client's identity and names cannot fail.
extern "C" void vesk_ffi_fn_free_veskclient(std::uint64_t handle, CallStatus*) {
    Ref<VeskClient>::adopt(handle);
}

extern "C" void vesk_ffi_fn_free_clientconnection(std::uint64_t handle, CallStatus* status) {
    // Unlike the client's, this release goes through call: the last reference takes the
    // connection's task and its queue sender with it.
    call(status, [&] { Ref<ClientConnection>::adopt(handle); });
}

// --- Free functions ---

extern "C" ForeignBuffer vesk_ffi_fn_func_bonjour_service_type(CallStatus* status) {
    return call(status, [] { return lower_string(bonjour_service_type()); });
}

extern "C" ForeignBuffer vesk_ffi_fn_func_generate_identity(CallStatus* status) {
    // A failure to generate comes back as the interface's error in the status. The generic lambda
    // lets the value's own type select the matching lower.
    return call_with_error(status, [] {
        return lower_result(generate_identity(), [](const auto& v) { return lower(v); });
    });
}

extern "C" ForeignBuffer vesk_ffi_fn_func_parse_pairing_qr(ForeignBuffer text, CallStatus* status) {
    return call_with_error(status, [&] {
        // The buffer's owner lives until the lambda returns, so the text stays valid while it is
        // parsed and the result is lowered.
        const OwnedBuffer text_arg(text);
        return lower_result(parse_pairing_qr(text_arg.text()),
                            [](const auto& v) { return lower(v); });
    });
}

// The status parameter has no name because it is never written; the caller finds in it what it put
// there.
extern "C" std::uint32_t vesk_ffi_fn_func_protocol_version(CallStatus*) {
    return protocol_version();
}
