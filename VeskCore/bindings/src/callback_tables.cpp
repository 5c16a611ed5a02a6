#include "callback_tables.hpp"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <tuple>
#include <utility>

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

// One argument buffer of a method slot. The core hands every buffer over to the app, so one that
// is never lifted (the handle is unknown, or an earlier argument failed) is released all the same.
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

    std::string text() {
        std::string out = FfiConverter::decodeText(bytes());
        release();
        return out;
    }

    template <class T>
    T value() {
        T out = FfiConverter::read<T>(bytes());
        release();
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes() const {
        if (buffer_.data == nullptr) {
            return {};
        }
        return {buffer_.data, buffer_.len};
    }

    void release() {
        owned_ = false;
        deallocateForeignBuffer(buffer_);
    }

    ForeignBuffer buffer_;
    bool owned_ = true;
};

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

// The arguments come lifted in a braced tuple, which evaluates them in order.
template <class Interface, class Method, class... Args>
decltype(auto) deliver(const std::shared_ptr<Interface>& object, Method method,
                       std::tuple<Args...> args) {
    return std::apply([&](Args&... a) { return ((*object).*method)(std::move(a)...); }, args);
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

// --- AgentListener ---

void devicePaired(std::uint64_t handle, ForeignBuffer device, void*, CallStatus* status) noexcept {
    Argument deviceArg(device);
    interfaceCall(status, [&] {
        const auto object = target<AgentListener>(handle);
        deliver(object, &AgentListener::devicePaired,
                std::tuple{deviceArg.value<PairedDeviceRecord>()});
    });
}

void deviceConnected(std::uint64_t handle, ForeignBuffer spki, void*, CallStatus* status) noexcept {
    Argument spkiArg(spki);
    interfaceCall(status, [&] {
        const auto object = target<AgentListener>(handle);
        deliver(object, &AgentListener::deviceConnected, std::tuple{spkiArg.text()});
    });
}

void deviceDisconnected(std::uint64_t handle, ForeignBuffer spki, void*,
                        CallStatus* status) noexcept {
    Argument spkiArg(spki);
    interfaceCall(status, [&] {
        const auto object = target<AgentListener>(handle);
        deliver(object, &AgentListener::deviceDisconnected, std::tuple{spkiArg.text()});
    });
}

void pairingClosed(std::uint64_t handle, void*, CallStatus* status) noexcept {
    interfaceCall(status, [&] { target<AgentListener>(handle)->pairingClosed(); });
}

// --- ClientListener ---

void connected(std::uint64_t handle, ForeignBuffer agentName, std::int8_t newlyPaired, void*,
               CallStatus* status) noexcept {
    Argument agentNameArg(agentName);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::connected,
                std::tuple{agentNameArg.text(), FfiConverter::liftBool(newlyPaired)});
    });
}

void metrics(std::uint64_t handle, ForeignBuffer value, void*, CallStatus* status) noexcept {
    Argument metricsArg(value);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::metrics, std::tuple{metricsArg.value<Metrics>()});
    });
}

void sessions(std::uint64_t handle, ForeignBuffer list, void*, CallStatus* status) noexcept {
    Argument sessionsArg(list);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::sessions,
                std::tuple{sessionsArg.value<std::vector<SessionRecord>>()});
    });
}

void approvalRequested(std::uint64_t handle, ForeignBuffer request, void*,
                       CallStatus* status) noexcept {
    Argument requestArg(request);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::approvalRequested,
                std::tuple{requestArg.value<ApprovalRecord>()});
    });
}

void approvalResolved(std::uint64_t handle, ForeignBuffer id, ForeignBuffer outcome, void*,
                      CallStatus* status) noexcept {
    Argument idArg(id);
    Argument outcomeArg(outcome);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::approvalResolved,
                std::tuple{idArg.text(), outcomeArg.value<ApprovalOutcomeRecord>()});
    });
}

void media(std::uint64_t handle, ForeignBuffer state, void*, CallStatus* status) noexcept {
    Argument stateArg(state);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::media, std::tuple{stateArg.value<MediaStateRecord>()});
    });
}

void mediaArtwork(std::uint64_t handle, ForeignBuffer id, ForeignBuffer jpeg, void*,
                  CallStatus* status) noexcept {
    Argument idArg(id);
    Argument jpegArg(jpeg);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::mediaArtwork,
                std::tuple{idArg.text(), jpegArg.value<Bytes>()});
    });
}

void widget(std::uint64_t handle, ForeignBuffer key, ForeignBuffer json, void*,
            CallStatus* status) noexcept {
    Argument keyArg(key);
    Argument jsonArg(json);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::widget, std::tuple{keyArg.text(), jsonArg.text()});
    });
}

void layoutSet(std::uint64_t handle, ForeignBuffer layoutJson, void*, CallStatus* status) noexcept {
    Argument layoutArg(layoutJson);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::layoutSet, std::tuple{layoutArg.text()});
    });
}

void mirror(std::uint64_t handle, std::int8_t active, std::uint32_t page, void*,
            CallStatus* status) noexcept {
    interfaceCall(status, [&] {
        target<ClientListener>(handle)->mirror(FfiConverter::liftBool(active), page);
    });
}

void history(std::uint64_t handle, ForeignBuffer sessionId, ForeignBuffer items, void*,
             CallStatus* status) noexcept {
    Argument sessionIdArg(sessionId);
    Argument itemsArg(items);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::history,
                std::tuple{sessionIdArg.text(), itemsArg.value<std::vector<HistoryItemRecord>>()});
    });
}

void promptResult(std::uint64_t handle, ForeignBuffer sessionId, std::int8_t ok,
                  ForeignBuffer reason, void*, CallStatus* status) noexcept {
    Argument sessionIdArg(sessionId);
    Argument reasonArg(reason);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::promptResult,
                std::tuple{sessionIdArg.text(), FfiConverter::liftBool(ok),
                           reasonArg.value<std::optional<std::string>>()});
    });
}

void disconnected(std::uint64_t handle, ForeignBuffer reason, std::int8_t notPaired, void*,
                  CallStatus* status) noexcept {
    Argument reasonArg(reason);
    interfaceCall(status, [&] {
        const auto object = target<ClientListener>(handle);
        deliver(object, &ClientListener::disconnected,
                std::tuple{reasonArg.text(), FfiConverter::liftBool(notPaired)});
    });
}

// --- ExtrasHandler ---

void perform(std::uint64_t handle, ForeignBuffer name, ForeignBuffer arg, void*,
             CallStatus* status) noexcept {
    Argument nameArg(name);
    Argument argArg(arg);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        deliver(object, &ExtrasHandler::perform,
                std::tuple{nameArg.text(), argArg.value<std::optional<std::string>>()});
    });
}

void layoutReceived(std::uint64_t handle, ForeignBuffer spki, ForeignBuffer layoutJson, void*,
                    CallStatus* status) noexcept {
    Argument spkiArg(spki);
    Argument layoutArg(layoutJson);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        deliver(object, &ExtrasHandler::layoutReceived,
                std::tuple{spkiArg.text(), layoutArg.text()});
    });
}

void mirrorFrame(std::uint64_t handle, ForeignBuffer spki, ForeignBuffer frame, void*,
                 CallStatus* status) noexcept {
    Argument spkiArg(spki);
    Argument frameArg(frame);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        deliver(object, &ExtrasHandler::mirrorFrame,
                std::tuple{spkiArg.text(), frameArg.value<MirrorFrameRecord>()});
    });
}

void tileShot(std::uint64_t handle, ForeignBuffer spki, ForeignBuffer key, ForeignBuffer jpeg,
              void*, CallStatus* status) noexcept {
    Argument spkiArg(spki);
    Argument keyArg(key);
    Argument jpegArg(jpeg);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        deliver(object, &ExtrasHandler::tileShot,
                std::tuple{spkiArg.text(), keyArg.text(), jpegArg.value<Bytes>()});
    });
}

void input(std::uint64_t handle, ForeignBuffer event, void*, CallStatus* status) noexcept {
    Argument eventArg(event);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        deliver(object, &ExtrasHandler::input, std::tuple{eventArg.value<InputEventRecord>()});
    });
}

void sendPrompt(std::uint64_t handle, ForeignBuffer sessionId, ForeignBuffer text,
                ForeignBuffer* outReturn, CallStatus* status) noexcept {
    Argument sessionIdArg(sessionId);
    Argument textArg(text);
    interfaceCall(status, [&] {
        const auto object = target<ExtrasHandler>(handle);
        const std::optional<std::string> answer = deliver(
            object, &ExtrasHandler::sendPrompt, std::tuple{sessionIdArg.text(), textArg.text()});
        *outReturn = FfiConverter::lower(answer);
    });
}

// --- MediaController ---

void mediaPerform(std::uint64_t handle, ForeignBuffer command, void*, CallStatus* status) noexcept {
    Argument commandArg(command);
    interfaceCall(status, [&] {
        const auto object = target<MediaController>(handle);
        deliver(object, &MediaController::perform,
                std::tuple{commandArg.value<MediaCommandRecord>()});
    });
}

constexpr AgentListenerVTable AGENT_LISTENER_VTABLE{
    &freeEntry<AgentListener>, &cloneEntry<AgentListener>, &devicePaired,
    &deviceConnected,          &deviceDisconnected,        &pairingClosed,
};

constexpr ClientListenerVTable CLIENT_LISTENER_VTABLE{
    &freeEntry<ClientListener>,
    &cloneEntry<ClientListener>,
    &connected,
    &metrics,
    &sessions,
    &approvalRequested,
    &approvalResolved,
    &media,
    &mediaArtwork,
    &widget,
    &layoutSet,
    &mirror,
    &history,
    &promptResult,
    &disconnected,
};

constexpr ExtrasHandlerVTable EXTRAS_HANDLER_VTABLE{
    &freeEntry<ExtrasHandler>,
    &cloneEntry<ExtrasHandler>,
    &perform,
    &layoutReceived,
    &mirrorFrame,
    &tileShot,
    &input,
    &sendPrompt,
};

constexpr MediaControllerVTable MEDIA_CONTROLLER_VTABLE{
    &freeEntry<MediaController>,
    &cloneEntry<MediaController>,
    &mediaPerform,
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
