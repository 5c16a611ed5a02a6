#include "callback_tables.hpp"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk_ffi/typed_signature.hpp>

#include "core_call.hpp"
#include "ffi_converter.hpp"

namespace veskcore {

namespace {

template <class Interface>
constexpr const char* INTERFACE_NAME = nullptr;
template <>
constexpr const char* INTERFACE_NAME<AgentListener> = "AgentListener";
template <>
constexpr const char* INTERFACE_NAME<ClientListener> = "ClientListener";
template <>
constexpr const char* INTERFACE_NAME<ExtrasHandler> = "ExtrasHandler";
template <>
constexpr const char* INTERFACE_NAME<MediaController> = "MediaController";

void fail(CallStatus* status, const std::string& text) noexcept {
    status->code = 2;
    status->error_buf = FfiConverter::lowerString(text);
}

// Runs one method entry. Nothing may unwind into the core: a failure becomes status 2 whose
// message is the error's plain description, for the bindings' own errors the case's name.
template <class Body>
void interfaceCall(CallStatus* status, Body&& body) noexcept {
    try {
        body();
    } catch (const InternalError& e) {
        fail(status, e.plainDescription());
    } catch (const VeskError& e) {
        fail(status, e.plainText());
    } catch (const std::exception& e) {
        fail(status, e.what());
    } catch (...) {
        fail(status, "unknown error");
    }
}

// The object with a reference of the call's own, taken before any argument is read.
template <class Interface>
std::shared_ptr<Interface> target(std::uint64_t handle) {
    return handleMap<Interface>().get(handle);
}

template <class Interface>
void freeEntry(std::uint64_t handle) noexcept {
    // Released after the map's lock: the object's end may run any code of the app.
    std::shared_ptr<Interface> object;
    try {
        object = handleMap<Interface>().remove(handle);
    } catch (const InternalError&) {
        std::printf("%s: handle %" PRIu64 " was missing when freeing\n", INTERFACE_NAME<Interface>,
                    handle);
        std::fflush(stdout);
    }
}

template <class Interface>
std::uint64_t cloneEntry(std::uint64_t handle) noexcept {
    try {
        return handleMap<Interface>().clone(handle);
    } catch (const InternalError&) {
        fatalError(std::string(INTERFACE_NAME<Interface>) + ": handle " + std::to_string(handle) +
                   " was missing when cloning");
    }
}

// How an argument arrives: a text as its raw bytes, a Bool as a byte, a number as itself, anything
// else encoded.
template <class T>
using Arriving = std::conditional_t<std::is_same_v<T, bool>, std::int8_t,
                                    std::conditional_t<std::is_arithmetic_v<T>, T, ForeignBuffer>>;

// One argument buffer of a method slot. The core hands every buffer over to the app, so one that
// is never lifted (the handle is unknown, or an earlier argument failed) is released all the same.
template <class T>
class Argument {
  public:
    explicit Argument(ForeignBuffer buffer) : buffer_(buffer) {}
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    ~Argument() {
        if (owned_) {
            deallocateForeignBuffer(buffer_);
        }
    }

    T lift() {
        T out = [this] {
            if constexpr (std::is_same_v<T, std::string>) {
                return FfiConverter::decodeText(bytes());
            } else {
                return FfiConverter::read<T>(bytes());
            }
        }();
        owned_ = false;
        deallocateForeignBuffer(buffer_);
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes() const {
        if (buffer_.data == nullptr) {
            return {};
        }
        return {buffer_.data, buffer_.len};
    }

    ForeignBuffer buffer_;
    bool owned_ = true;
};

// A Bool or a number, which arrives as itself.
template <class T>
class Direct {
  public:
    explicit Direct(Arriving<T> value) : value_(value) {}

    T lift() const {
        if constexpr (std::is_same_v<T, bool>) {
            return FfiConverter::liftBool(value_);
        } else {
            return value_;
        }
    }

  private:
    Arriving<T> value_;
};

template <class T>
using Arrived =
    std::conditional_t<std::is_same_v<Arriving<T>, ForeignBuffer>, Argument<T>, Direct<T>>;

// The entry point of one method slot: it holds every argument, takes the object with a reference
// of the call's own before reading any of them, lifts them in order (a braced list evaluates in
// order) and hands them to the method. Its C++ types are held against the slot's description.
template <auto Slot, auto Method>
struct Entry;

template <auto Slot, class Interface, class R, class... Args, R (Interface::*Method)(Args...)>
struct Entry<Slot, Method> {
    static_assert(vesk_ffi::api::is_signature<R, Args...>(vesk_ffi::api::CALLBACK_SIGNATURE<Slot>),
                  "the method differs from the slot's description");

    using Out = std::conditional_t<std::is_void_v<R>, void, ForeignBuffer>;

    static void call(std::uint64_t handle, Arriving<Args>... args, Out* outReturn,
                     CallStatus* status) noexcept {
        std::tuple<Arrived<Args>...> arrived{args...};
        interfaceCall(status, [&] {
            const auto object = target<Interface>(handle);
            std::tuple<Args...> lifted = std::apply(
                [](Arrived<Args>&... a) { return std::tuple<Args...>{a.lift()...}; }, arrived);
            if constexpr (std::is_void_v<R>) {
                std::apply([&](Args&... a) { ((*object).*Method)(std::move(a)...); }, lifted);
            } else {
                const R result = std::apply(
                    [&](Args&... a) { return ((*object).*Method)(std::move(a)...); }, lifted);
                *outReturn = FfiConverter::lower(result);
            }
        });
    }
};

template <auto Slot, auto Method>
constexpr auto entry = &Entry<Slot, Method>::call;

constexpr AgentListenerVTable AGENT_LISTENER_VTABLE{
    .free = &freeEntry<AgentListener>,
    .clone = &cloneEntry<AgentListener>,
    .device_paired = entry<&AgentListenerVTable::device_paired, &AgentListener::devicePaired>,
    .device_connected =
        entry<&AgentListenerVTable::device_connected, &AgentListener::deviceConnected>,
    .device_disconnected =
        entry<&AgentListenerVTable::device_disconnected, &AgentListener::deviceDisconnected>,
    .pairing_closed = entry<&AgentListenerVTable::pairing_closed, &AgentListener::pairingClosed>,
};

constexpr ClientListenerVTable CLIENT_LISTENER_VTABLE{
    .free = &freeEntry<ClientListener>,
    .clone = &cloneEntry<ClientListener>,
    .connected = entry<&ClientListenerVTable::connected, &ClientListener::connected>,
    .metrics = entry<&ClientListenerVTable::metrics, &ClientListener::metrics>,
    .sessions = entry<&ClientListenerVTable::sessions, &ClientListener::sessions>,
    .approval_requested =
        entry<&ClientListenerVTable::approval_requested, &ClientListener::approvalRequested>,
    .approval_resolved =
        entry<&ClientListenerVTable::approval_resolved, &ClientListener::approvalResolved>,
    .media = entry<&ClientListenerVTable::media, &ClientListener::media>,
    .media_artwork = entry<&ClientListenerVTable::media_artwork, &ClientListener::mediaArtwork>,
    .widget = entry<&ClientListenerVTable::widget, &ClientListener::widget>,
    .layout_set = entry<&ClientListenerVTable::layout_set, &ClientListener::layoutSet>,
    .mirror = entry<&ClientListenerVTable::mirror, &ClientListener::mirror>,
    .history = entry<&ClientListenerVTable::history, &ClientListener::history>,
    .prompt_result = entry<&ClientListenerVTable::prompt_result, &ClientListener::promptResult>,
    .disconnected = entry<&ClientListenerVTable::disconnected, &ClientListener::disconnected>,
};

constexpr ExtrasHandlerVTable EXTRAS_HANDLER_VTABLE{
    .free = &freeEntry<ExtrasHandler>,
    .clone = &cloneEntry<ExtrasHandler>,
    .perform = entry<&ExtrasHandlerVTable::perform, &ExtrasHandler::perform>,
    .layout_received = entry<&ExtrasHandlerVTable::layout_received, &ExtrasHandler::layoutReceived>,
    .mirror_frame = entry<&ExtrasHandlerVTable::mirror_frame, &ExtrasHandler::mirrorFrame>,
    .tile_shot = entry<&ExtrasHandlerVTable::tile_shot, &ExtrasHandler::tileShot>,
    .input = entry<&ExtrasHandlerVTable::input, &ExtrasHandler::input>,
    .send_prompt = entry<&ExtrasHandlerVTable::send_prompt, &ExtrasHandler::sendPrompt>,
};

constexpr MediaControllerVTable MEDIA_CONTROLLER_VTABLE{
    .free = &freeEntry<MediaController>,
    .clone = &cloneEntry<MediaController>,
    .perform = entry<&MediaControllerVTable::perform, &MediaController::perform>,
};

}  // namespace

const AgentListenerVTable& agentListenerVTable() {
    return AGENT_LISTENER_VTABLE;
}

const ClientListenerVTable& clientListenerVTable() {
    return CLIENT_LISTENER_VTABLE;
}

const ExtrasHandlerVTable& extrasHandlerVTable() {
    return EXTRAS_HANDLER_VTABLE;
}

const MediaControllerVTable& mediaControllerVTable() {
    return MEDIA_CONTROLLER_VTABLE;
}

}  // namespace veskcore
