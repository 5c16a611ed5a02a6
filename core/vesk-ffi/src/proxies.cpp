#include "proxies.hpp"

#include <vesk_ffi/codec.hpp>

#include "fault.hpp"
#include "frame.hpp"

namespace vesk_ffi {

std::atomic<const AgentListenerVTable*> AGENT_LISTENER_VTABLE{nullptr};
std::atomic<const ClientListenerVTable*> CLIENT_LISTENER_VTABLE{nullptr};
std::atomic<const ExtrasHandlerVTable*> EXTRAS_HANDLER_VTABLE{nullptr};
std::atomic<const MediaControllerVTable*> MEDIA_CONTROLLER_VTABLE{nullptr};

namespace detail {

std::string table_not_set(std::string_view interface) {
    return "the " + std::string(interface) +
           " callback table is not set: the app registers it before handing over a callback "
           "object";
}

void check_callback_status(const CallStatus& status) {
    if (status.code == 0) {
        return;
    }
    const OwnedBuffer error(status.error_buf);
    if (status.code == 1) {
        throw Fault("Callback interface method returned unexpected error");
    }
    throw Fault("Callback interface failure: " + std::string(error.text()));
}

}  // namespace detail

template <class VTable>
const VTable& ForeignProxy<VTable>::table() const {
    const VTable* t = detail::Registration<VTable>::slot().load(std::memory_order_acquire);
    if (t == nullptr) {
        throw Fault(detail::table_not_set(detail::Registration<VTable>::name));
    }
    return *t;
}

template <class VTable>
void ForeignProxy<VTable>::fatal_not_set() noexcept {
    fatal(detail::table_not_set(detail::Registration<VTable>::name));
}

template class ForeignProxy<AgentListenerVTable>;
template class ForeignProxy<ClientListenerVTable>;
template class ForeignProxy<ExtrasHandlerVTable>;
template class ForeignProxy<MediaControllerVTable>;

namespace {

OwnedBuffer text_arg(std::string_view value) {
    return OwnedBuffer(lower_string(value));
}

template <class T>
OwnedBuffer encoded_arg(const T& value) {
    return OwnedBuffer(lower(value));
}

}  // namespace

// --- AgentListener ---

void ForeignAgentListener::device_paired(const PairedDeviceRecord& device) const {
    invoke(&AgentListenerVTable::device_paired, encoded_arg(device));
}

void ForeignAgentListener::device_connected(std::string_view spki) const {
    invoke(&AgentListenerVTable::device_connected, text_arg(spki));
}

void ForeignAgentListener::device_disconnected(std::string_view spki) const {
    invoke(&AgentListenerVTable::device_disconnected, text_arg(spki));
}

void ForeignAgentListener::pairing_closed() const {
    invoke(&AgentListenerVTable::pairing_closed);
}

// --- MediaController ---

void ForeignMediaController::perform(const MediaCommandRecord& command) const {
    invoke(&MediaControllerVTable::perform, encoded_arg(command));
}

// --- ExtrasHandler ---

void ForeignExtrasHandler::perform(std::string_view name,
                                   const std::optional<std::string>& arg) const {
    invoke(&ExtrasHandlerVTable::perform, text_arg(name), encoded_arg(arg));
}

void ForeignExtrasHandler::layout_received(std::string_view spki,
                                           std::string_view layout_json) const {
    invoke(&ExtrasHandlerVTable::layout_received, text_arg(spki), text_arg(layout_json));
}

void ForeignExtrasHandler::mirror_frame(std::string_view spki,
                                        const MirrorFrameRecord& frame) const {
    invoke(&ExtrasHandlerVTable::mirror_frame, text_arg(spki), encoded_arg(frame));
}

void ForeignExtrasHandler::tile_shot(std::string_view spki, std::string_view key,
                                     const Bytes& jpeg) const {
    invoke(&ExtrasHandlerVTable::tile_shot, text_arg(spki), text_arg(key), encoded_arg(jpeg));
}

void ForeignExtrasHandler::input(const InputEventRecord& event) const {
    invoke(&ExtrasHandlerVTable::input, encoded_arg(event));
}

std::optional<std::string> ForeignExtrasHandler::send_prompt(std::string_view session_id,
                                                             std::string_view text) const {
    ForeignBuffer result = ZERO_BUFFER;
    // Owns whatever the app wrote, also when the call then fails.
    const auto take_result = [&result] { return OwnedBuffer(std::exchange(result, ZERO_BUFFER)); };
    try {
        invoke_with(&ExtrasHandlerVTable::send_prompt, &result, text_arg(session_id),
                    text_arg(text));
    } catch (...) {
        take_result();
        throw;
    }
    const OwnedBuffer answer = take_result();
    try {
        return decode<std::optional<std::string>>(answer.bytes(), ReadMode::strict);
    } catch (const ReadError& e) {
        throw Fault("Callback interface failure: " + std::string(e.what()));
    }
}

// --- ClientListener ---

void ForeignClientListener::connected(std::string_view agent_name, bool newly_paired) const {
    invoke(&ClientListenerVTable::connected, text_arg(agent_name), lower_bool(newly_paired));
}

void ForeignClientListener::metrics(const Metrics& metrics) const {
    invoke(&ClientListenerVTable::metrics, encoded_arg(metrics));
}

void ForeignClientListener::sessions(const std::vector<SessionRecord>& sessions) const {
    invoke(&ClientListenerVTable::sessions, encoded_arg(sessions));
}

void ForeignClientListener::approval_requested(const ApprovalRecord& request) const {
    invoke(&ClientListenerVTable::approval_requested, encoded_arg(request));
}

void ForeignClientListener::approval_resolved(std::string_view id,
                                              ApprovalOutcomeRecord outcome) const {
    invoke(&ClientListenerVTable::approval_resolved, text_arg(id), encoded_arg(outcome));
}

void ForeignClientListener::media(const MediaStateRecord& state) const {
    invoke(&ClientListenerVTable::media, encoded_arg(state));
}

void ForeignClientListener::media_artwork(std::string_view id, const Bytes& jpeg) const {
    invoke(&ClientListenerVTable::media_artwork, text_arg(id), encoded_arg(jpeg));
}

void ForeignClientListener::widget(std::string_view key, std::string_view json) const {
    invoke(&ClientListenerVTable::widget, text_arg(key), text_arg(json));
}

void ForeignClientListener::layout_set(std::string_view layout_json) const {
    invoke(&ClientListenerVTable::layout_set, text_arg(layout_json));
}

void ForeignClientListener::mirror(bool active, std::uint32_t page) const {
    invoke(&ClientListenerVTable::mirror, lower_bool(active), page);
}

void ForeignClientListener::history(std::string_view session_id,
                                    const std::vector<HistoryItemRecord>& items) const {
    invoke(&ClientListenerVTable::history, text_arg(session_id), encoded_arg(items));
}

void ForeignClientListener::prompt_result(std::string_view session_id, bool ok,
                                          const std::optional<std::string>& reason) const {
    invoke(&ClientListenerVTable::prompt_result, text_arg(session_id), lower_bool(ok),
           encoded_arg(reason));
}

void ForeignClientListener::disconnected(std::string_view reason, bool not_paired) const {
    invoke(&ClientListenerVTable::disconnected, text_arg(reason), lower_bool(not_paired));
}

}  // namespace vesk_ffi
