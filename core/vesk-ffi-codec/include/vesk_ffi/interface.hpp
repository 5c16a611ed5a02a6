#pragma once

// The one description of the exported interface's signatures, for both halves of the program. The
// core generates its checksum functions from it and checks every declaration of vesk_ffi.h against
// it at compile time; the app's bindings compute the values they expect from the same lists. A
// changed signature therefore changes its checksum on both sides, and a declaration that drifts
// from its description does not build.
//
// A signature reads "(name: type, ...) -> result throws VeskError", the result and the error being
// optional. Types: u8, u16, u32, u64, f32, f64, bool, string, bytes, optional<T>, sequence<T>,
// map<K, V>, the records and enumerations of record_fields.hpp, the objects (VeskAgent, VeskClient,
// ClientConnection) and the callback interfaces (AgentListener, ClientListener, ExtrasHandler,
// MediaController). A method's own object handle is implied, not listed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <vesk_ffi/vesk_ffi.h>

// X(name, signature): vesk_ffi_fn_func_<name>.
#define VESK_FFI_FUNCS(X)                                               \
    X(bonjour_service_type, "() -> string")                             \
    X(generate_identity, "() -> IdentityRecord throws VeskError")       \
    X(parse_pairing_qr, "(text: string) -> PairingQr throws VeskError") \
    X(protocol_version, "() -> u32")

// X(object, name, signature): vesk_ffi_fn_method_<object>_<name>, in the app's checking order.
#define VESK_FFI_METHODS(X)                                                                \
    X(clientconnection, action, "(name: string, arg: optional<string>)")                   \
    X(clientconnection, answer, "(id: string, answers: map<string, string>)")              \
    X(clientconnection, cancel, "()")                                                      \
    X(clientconnection, decide, "(id: string, allow: bool)")                               \
    X(clientconnection, media_command, "(command: MediaCommandRecord)")                    \
    X(clientconnection, request_history, "(session_id: string)")                           \
    X(clientconnection, send_input, "(event: InputEventRecord)")                           \
    X(clientconnection, send_layout, "(layout_json: string)")                              \
    X(clientconnection, send_mirror_frame,                                                 \
      "(jpeg: bytes, width: f64, height: f64, grid_x: f64, grid_y: f64, grid_width: f64, " \
      "grid_height: f64, grid_gap: f64, page: u32)")                                       \
    X(clientconnection, send_prompt, "(session_id: string, text: string)")                 \
    X(clientconnection, send_tile_shot, "(key: string, jpeg: bytes)")                      \
    X(veskagent, claude_hooks_state, "(helper_path: string) -> ClaudeHooksState")          \
    X(veskagent, close_pairing, "()")                                                      \
    X(veskagent, install_claude_hooks, "(helper_path: string) throws VeskError")           \
    X(veskagent, open_pairing, "(instance: string) -> string throws VeskError")            \
    X(veskagent, paired_devices, "() -> sequence<PairedDeviceRecord>")                     \
    X(veskagent, pairing_ttl_seconds, "() -> u64")                                         \
    X(veskagent, revoke, "(spki: string) -> bool")                                         \
    X(veskagent, send_layout, "(spki: string, layout_json: string)")                       \
    X(veskagent, set_allowed_actions, "(names: sequence<string>)")                         \
    X(veskagent, set_mirror, "(spki: string, active: bool, page: u32)")                    \
    X(veskagent, start, "(port: u16) -> u16 throws VeskError")                             \
    X(veskagent, stop, "()")                                                               \
    X(veskagent, uninstall_claude_hooks, "() throws VeskError")                            \
    X(veskagent, update_media, "(state: MediaStateRecord, artwork_jpeg: optional<bytes>)") \
    X(veskagent, update_widget, "(key: string, json: string)")                             \
    X(veskclient, connect,                                                                 \
      "(agent_spki: string, hosts: sequence<string>, port: u16, pairing_token: "           \
      "optional<string>, listener: ClientListener) -> ClientConnection")                   \
    X(veskclient, spki, "() -> string")

// X(object, signature): vesk_ffi_fn_constructor_<object>_new.
#define VESK_FFI_CONSTRUCTORS(X)                                                                \
    X(veskagent,                                                                                \
      "(identity: IdentityRecord, agent_name: string, app_version: string, paired: "            \
      "sequence<PairedDeviceRecord>, listener: AgentListener, media: MediaController, extras: " \
      "ExtrasHandler) -> VeskAgent throws VeskError")                                           \
    X(veskclient,                                                                               \
      "(identity: IdentityRecord, device_name: string, app_version: string) -> VeskClient "     \
      "throws VeskError")

// X(interface, name, signature): the method slots of the callback tables, in slot order from 2.
#define VESK_FFI_CALLBACK_METHODS(X)                                                             \
    X(agentlistener, device_paired, "(device: PairedDeviceRecord)")                              \
    X(agentlistener, device_connected, "(spki: string)")                                         \
    X(agentlistener, device_disconnected, "(spki: string)")                                      \
    X(agentlistener, pairing_closed, "()")                                                       \
    X(clientlistener, connected, "(agent_name: string, newly_paired: bool)")                     \
    X(clientlistener, metrics, "(metrics: Metrics)")                                             \
    X(clientlistener, sessions, "(sessions: sequence<SessionRecord>)")                           \
    X(clientlistener, approval_requested, "(request: ApprovalRecord)")                           \
    X(clientlistener, approval_resolved, "(id: string, outcome: ApprovalOutcomeRecord)")         \
    X(clientlistener, media, "(state: MediaStateRecord)")                                        \
    X(clientlistener, media_artwork, "(id: string, jpeg: bytes)")                                \
    X(clientlistener, widget, "(key: string, json: string)")                                     \
    X(clientlistener, layout_set, "(layout_json: string)")                                       \
    X(clientlistener, mirror, "(active: bool, page: u32)")                                       \
    X(clientlistener, history, "(session_id: string, items: sequence<HistoryItemRecord>)")       \
    X(clientlistener, prompt_result, "(session_id: string, ok: bool, reason: optional<string>)") \
    X(clientlistener, disconnected, "(reason: string, not_paired: bool)")                        \
    X(extrashandler, perform, "(name: string, arg: optional<string>)")                           \
    X(extrashandler, layout_received, "(spki: string, layout_json: string)")                     \
    X(extrashandler, mirror_frame, "(spki: string, frame: MirrorFrameRecord)")                   \
    X(extrashandler, tile_shot, "(spki: string, key: string, jpeg: bytes)")                      \
    X(extrashandler, input, "(event: InputEventRecord)")                                         \
    X(extrashandler, send_prompt, "(session_id: string, text: string) -> optional<string>")      \
    X(mediacontroller, perform, "(command: MediaCommandRecord)")

namespace vesk_ffi::api {

// The version of the calling conventions; the app refuses a core of another.
inline constexpr std::uint32_t CONTRACT_VERSION = 30;

enum class Kind : std::uint8_t { func, method, constructor, callback };

// 16 bits of FNV-1a (32-bit) over the entry's kind, object, name and signature, each followed by
// a separator so that moving text from one part to the next changes the value.
constexpr std::uint16_t checksum(Kind kind, std::string_view object, std::string_view name,
                                 std::string_view signature) {
    std::uint32_t hash = 2166136261u;
    const auto feed = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= 16777619u;
        }
        hash ^= 0xffu;
        hash *= 16777619u;
    };
    constexpr std::string_view kinds[] = {"func", "method", "constructor", "callback"};
    feed(kinds[static_cast<std::size_t>(kind)]);
    feed(object);
    feed(name);
    feed(signature);
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xffffu));
}

struct Entry {
    Kind kind;
    std::string_view object;  // empty for a free function
    std::string_view name;    // "new" for a constructor
    std::string_view signature;

    constexpr std::uint16_t checksum() const {
        return api::checksum(kind, object, name, signature);
    }
};

// Every entry that has a checksum, in the order in which the app checks them.
inline constexpr auto ENTRIES = std::to_array<Entry>({
#define VESK_FFI_ENTRY_FUNC(name, sig) {Kind::func, "", #name, sig},
#define VESK_FFI_ENTRY_METHOD(object, name, sig) {Kind::method, #object, #name, sig},
#define VESK_FFI_ENTRY_CONSTRUCTOR(object, sig) {Kind::constructor, #object, "new", sig},
#define VESK_FFI_ENTRY_CALLBACK(object, name, sig) {Kind::callback, #object, #name, sig},
    VESK_FFI_FUNCS(VESK_FFI_ENTRY_FUNC) VESK_FFI_METHODS(VESK_FFI_ENTRY_METHOD)
        VESK_FFI_CONSTRUCTORS(VESK_FFI_ENTRY_CONSTRUCTOR)
            VESK_FFI_CALLBACK_METHODS(VESK_FFI_ENTRY_CALLBACK)
#undef VESK_FFI_ENTRY_FUNC
#undef VESK_FFI_ENTRY_METHOD
#undef VESK_FFI_ENTRY_CONSTRUCTOR
#undef VESK_FFI_ENTRY_CALLBACK
});

// --- The C shape of a signature, to hold the declarations of vesk_ffi.h against it ---

enum class CType : std::uint8_t {
    none,  // a void result
    i8,
    u8,
    u16,
    u32,
    u64,
    f32,
    f64,
    buffer,
    buffer_ptr,
    void_ptr,
    status_ptr,
};

struct Shape {
    CType result = CType::none;
    std::array<CType, 16> args{};
    std::size_t count = 0;

    constexpr void add(CType t) { args[count++] = t; }
    friend constexpr bool operator==(const Shape&, const Shape&) = default;
};

namespace detail {

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// How a value of the type crosses directly, as an argument or a result.
constexpr CType direct(std::string_view type) {
    constexpr std::string_view handles[] = {
        "VeskAgent",      "VeskClient",    "ClientConnection", "AgentListener",
        "ClientListener", "ExtrasHandler", "MediaController",
    };
    for (const auto h : handles) {
        if (type == h) {
            return CType::u64;
        }
    }
    if (type == "bool") {
        return CType::i8;
    }
    if (type == "u8") {
        return CType::u8;
    }
    if (type == "u16") {
        return CType::u16;
    }
    if (type == "u32") {
        return CType::u32;
    }
    if (type == "u64") {
        return CType::u64;
    }
    if (type == "f32") {
        return CType::f32;
    }
    if (type == "f64") {
        return CType::f64;
    }
    return CType::buffer;
}

// The type texts of a signature: its arguments' in order with their names, and its result's
// (empty for none).
struct Types {
    std::array<std::string_view, 16> args{};
    std::array<std::string_view, 16> names{};
    std::size_t count = 0;
    std::string_view result;
};

constexpr Types types_of(std::string_view signature) {
    Types out;
    const std::size_t close = signature.find(')');
    std::string_view list = signature.substr(1, close - 1);
    // Split at the commas outside angle brackets (map<K, V>).
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '<') {
            ++depth;
        } else if (i < list.size() && list[i] == '>') {
            --depth;
        } else if (i == list.size() || (list[i] == ',' && depth == 0)) {
            const std::string_view arg = trim(list.substr(start, i - start));
            if (!arg.empty()) {
                out.names[out.count] = trim(arg.substr(0, arg.find(':')));
                out.args[out.count++] = trim(arg.substr(arg.find(':') + 1));
            }
            start = i + 1;
        }
    }
    std::string_view rest = signature.substr(close + 1);
    const std::size_t throws = rest.find("throws");
    if (throws != std::string_view::npos) {
        rest = rest.substr(0, throws);
    }
    const std::size_t arrow = rest.find("->");
    if (arrow != std::string_view::npos) {
        out.result = trim(rest.substr(arrow + 2));
    }
    return out;
}

struct Parsed {
    Shape args;  // result unset
    CType result = CType::none;
};

constexpr Parsed parse(std::string_view signature) {
    const Types types = types_of(signature);
    Parsed out;
    for (std::size_t i = 0; i < types.count; ++i) {
        out.args.add(direct(types.args[i]));
    }
    if (!types.result.empty()) {
        out.result = direct(types.result);
    }
    return out;
}

template <class T>
constexpr CType ctype() {
    if constexpr (std::is_same_v<T, void>) {
        return CType::none;
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
        return CType::i8;
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return CType::u8;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return CType::u16;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return CType::u32;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return CType::u64;
    } else if constexpr (std::is_same_v<T, float>) {
        return CType::f32;
    } else if constexpr (std::is_same_v<T, double>) {
        return CType::f64;
    } else if constexpr (std::is_same_v<T, ForeignBuffer>) {
        return CType::buffer;
    } else if constexpr (std::is_same_v<T, ForeignBuffer*>) {
        return CType::buffer_ptr;
    } else if constexpr (std::is_same_v<T, void*>) {
        return CType::void_ptr;
    } else if constexpr (std::is_same_v<T, CallStatus*>) {
        return CType::status_ptr;
    } else {
        static_assert(sizeof(T) == 0, "a type that does not cross the interface");
    }
}

}  // namespace detail

// The shape of a declared C function.
template <class R, class... A>
constexpr Shape shape_of(R (*)(A...)) {
    Shape s;
    s.result = detail::ctype<R>();
    (s.add(detail::ctype<A>()), ...);
    return s;
}

// The shape that the description gives an exported function: its handle first for a method, its
// own arguments, then the status.
constexpr Shape export_shape(Kind kind, std::string_view signature) {
    const detail::Parsed p = detail::parse(signature);
    Shape s;
    s.result = kind == Kind::constructor ? CType::u64 : p.result;
    if (kind == Kind::method) {
        s.add(CType::u64);
    }
    for (std::size_t i = 0; i < p.args.count; ++i) {
        s.add(p.args.args[i]);
    }
    s.add(CType::status_ptr);
    return s;
}

// The shape of a callback table's method slot: handle, arguments, result pointer, status.
constexpr Shape callback_shape(std::string_view signature) {
    const detail::Parsed p = detail::parse(signature);
    Shape s;
    s.add(CType::u64);
    for (std::size_t i = 0; i < p.args.count; ++i) {
        s.add(p.args.args[i]);
    }
    s.add(p.result == CType::none ? CType::void_ptr : CType::buffer_ptr);
    s.add(CType::status_ptr);
    return s;
}

// Whether the signature declares the error.
constexpr bool throws_error(std::string_view signature) {
    return signature.substr(signature.find(')')).find("throws") != std::string_view::npos;
}

// The name of the signature's argument at `index`.
constexpr std::string_view argument_name(std::string_view signature, std::size_t index) {
    return detail::types_of(signature).names[index];
}

// The description of a method's export, by the exported function.
template <auto Export>
inline constexpr std::string_view METHOD_SIGNATURE{};
#define VESK_FFI_METHOD_SIGNATURE(object, name, sig)                                            \
    template <>                                                                                 \
    inline constexpr std::string_view METHOD_SIGNATURE<&vesk_ffi_fn_method_##object##_##name> = \
        sig;
VESK_FFI_METHODS(VESK_FFI_METHOD_SIGNATURE)
#undef VESK_FFI_METHOD_SIGNATURE

// The callback tables under the names that the description gives their interfaces.
namespace tables {
using agentlistener = AgentListenerVTable;
using clientlistener = ClientListenerVTable;
using extrashandler = ExtrasHandlerVTable;
using mediacontroller = MediaControllerVTable;
}  // namespace tables

// The description of a callback table's method slot, by the slot's member pointer.
template <auto Slot>
inline constexpr std::string_view CALLBACK_SIGNATURE{};
#define VESK_FFI_CALLBACK_SIGNATURE(object, name, sig) \
    template <>                                        \
    inline constexpr std::string_view CALLBACK_SIGNATURE<&tables::object::name> = sig;
VESK_FFI_CALLBACK_METHODS(VESK_FFI_CALLBACK_SIGNATURE)
#undef VESK_FFI_CALLBACK_SIGNATURE

}  // namespace vesk_ffi::api
