/*
 * Carries calls from the core to the app through registered tables of function pointers. A proxy
 * method names its slot, and the base class checks the argument types at compile time, lowers the
 * arguments, loads the table and calls the slot with the proxy's handle. The status that the app
 * fills in is then checked, and a failure is thrown as a Fault. Only send_prompt has a result to
 * read back, so it does by hand what the other methods leave to the shared call. The table
 * pointers are shared by all proxies of an interface and must be set before the first call.
 */
#include "proxies.hpp"

#include <vesk_ffi/codec.hpp>

#include "fault.hpp"
#include "frame.hpp"

namespace vesk_ffi {

// Constant-initialised, so these are null before any dynamic initialiser runs.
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

// Runs after every slot call. Code 2 with the text "busy", for example, becomes the fault
// "Callback interface failure: busy".
void check_callback_status(const CallStatus& status) {
    if (status.code == 0) {
        return;
    }
    // Takes ownership before the code is examined further, so the buffer is released whichever
    // throw follows. With code 0 it is never touched.
    const OwnedBuffer error(status.error_buf);
    if (status.code == 1) {
        // The slots declare no error of their own, so the encoded error is dropped unread.
        throw Fault("Callback interface method returned unexpected error");
    }
    throw Fault("Callback interface failure: " + std::string(error.text()));
}

}  // namespace detail

template <class VTable>
const VTable& ForeignProxy<VTable>::table() const {
    // The acquire load pairs with a release store of the pointer, so that the table's entries are
    // visible along with it.
    const VTable* t = detail::Registration<VTable>::slot().load(std::memory_order_acquire);
    if (t == nullptr) {
        throw Fault(detail::table_not_set(detail::Registration<VTable>::name));
    }
    return *t;
}

// Being noexcept, it ends the process even if building the text throws.
template <class VTable>
void ForeignProxy<VTable>::fatal_not_set() noexcept {
    fatal(detail::table_not_set(detail::Registration<VTable>::name));
}

// The two members above are defined only in this source file, so other files that use a proxy link
// against these instantiations. A further callback interface needs its own line here and its own
// Registration.
template class ForeignProxy<AgentListenerVTable>;
template class ForeignProxy<ClientListenerVTable>;
template class ForeignProxy<ExtrasHandlerVTable>;
template class ForeignProxy<MediaControllerVTable>;

// --- AgentListener ---

void ForeignAgentListener::device_paired(const PairedDeviceRecord& device) const {
    // Inside the class, call names the base's member template, which hides the namespace's call()
    // that guards exported functions.
    call<&AgentListenerVTable::device_paired>(device);
}

void ForeignAgentListener::device_connected(std::string_view spki) const {
    call<&AgentListenerVTable::device_connected>(spki);
}

void ForeignAgentListener::device_disconnected(std::string_view spki) const {
    call<&AgentListenerVTable::device_disconnected>(spki);
}

void ForeignAgentListener::pairing_closed() const {
    call<&AgentListenerVTable::pairing_closed>();
}

// --- MediaController ---

void ForeignMediaController::perform(const MediaCommandRecord& command) const {
    call<&MediaControllerVTable::perform>(command);
}

// --- ExtrasHandler ---

void ForeignExtrasHandler::perform(std::string_view name,
                                   const std::optional<std::string>& arg) const {
    // The name crosses as raw bytes, while the optional argument is encoded, so that an absent
    // value stays distinct from an empty text.
    call<&ExtrasHandlerVTable::perform>(name, arg);
}

void ForeignExtrasHandler::layout_received(std::string_view spki,
                                           std::string_view layout_json) const {
    // The compile-time check sees types only: swapping two neighbouring texts would still compile,
    // so their order must be kept by hand.
    call<&ExtrasHandlerVTable::layout_received>(spki, layout_json);
}

void ForeignExtrasHandler::mirror_frame(std::string_view spki,
                                        const MirrorFrameRecord& frame) const {
    call<&ExtrasHandlerVTable::mirror_frame>(spki, frame);
}

void ForeignExtrasHandler::tile_shot(std::string_view spki, std::string_view key,
                                     const Bytes& jpeg) const {
    call<&ExtrasHandlerVTable::tile_shot>(spki, key, jpeg);
}

void ForeignExtrasHandler::input(const InputEventRecord& event) const {
    call<&ExtrasHandlerVTable::input>(event);
}

std::optional<std::string> ForeignExtrasHandler::send_prompt(std::string_view session_id,
                                                             std::string_view text) const {
    // The shared call makes this check for the other methods; going straight to invoke_with skips
    // it, so it is repeated here with the result type.
    static_assert(api::is_signature<std::optional<std::string>, std::string_view, std::string_view>(
        api::CALLBACK_SIGNATURE<&ExtrasHandlerVTable::send_prompt>));
    // Starts as the zero buffer, so there is something well defined to take over even if the slot
    // never writes a result.
    ForeignBuffer result = ZERO_BUFFER;
    // Owns whatever the app wrote, also when the call then fails.
    const auto take_result = [&result] { return OwnedBuffer(std::exchange(result, ZERO_BUFFER)); };
    try {
        invoke_with(&ExtrasHandlerVTable::send_prompt, &result, detail::lowered(session_id),
                    detail::lowered(text));
    } catch (...) {
        // The returned owner is discarded at once, which releases the buffer before the original
        // exception continues.
        take_result();
        throw;
    }
    // The exchange leaves the zero buffer in result, so answer is the sole owner and the bytes
    // stay valid while they are decoded.
    const OwnedBuffer answer = take_result();
    try {
        return decode<std::optional<std::string>>(answer.bytes(), ReadMode::strict);
    } catch (const ReadError& e) {
        // An answer that cannot be decoded is reported with the same prefix as a failure that the
        // app itself signals.
        throw Fault("Callback interface failure: " + std::string(e.what()));
    }
}

// --- ClientListener ---

void ForeignClientListener::connected(std::string_view agent_name, bool newly_paired) const {
    call<&ClientListenerVTable::connected>(agent_name, newly_paired);
}

void ForeignClientListener::metrics(const Metrics& metrics) const {
    call<&ClientListenerVTable::metrics>(metrics);
}

void ForeignClientListener::sessions(const std::vector<SessionRecord>& sessions) const {
    call<&ClientListenerVTable::sessions>(sessions);
}

void ForeignClientListener::approval_requested(const ApprovalRecord& request) const {
    call<&ClientListenerVTable::approval_requested>(request);
}

void ForeignClientListener::approval_resolved(std::string_view id,
                                              ApprovalOutcomeRecord outcome) const {
    // The outcome is encoded into a buffer like a record, unlike the id, which goes as its own
    // bytes.
    call<&ClientListenerVTable::approval_resolved>(id, outcome);
}

void ForeignClientListener::media(const MediaStateRecord& state) const {
    call<&ClientListenerVTable::media>(state);
}

void ForeignClientListener::media_artwork(std::string_view id, const Bytes& jpeg) const {
    call<&ClientListenerVTable::media_artwork>(id, jpeg);
}

void ForeignClientListener::widget(std::string_view key, std::string_view json) const {
    call<&ClientListenerVTable::widget>(key, json);
}

void ForeignClientListener::layout_set(std::string_view layout_json) const {
    call<&ClientListenerVTable::layout_set>(layout_json);
}

void ForeignClientListener::mirror(bool active, std::uint32_t page) const {
    // Both values cross without a buffer: mirror(true, 3) passes the byte 1 and the number 3.
    call<&ClientListenerVTable::mirror>(active, page);
}

void ForeignClientListener::history(std::string_view session_id,
                                    const std::vector<HistoryItemRecord>& items) const {
    call<&ClientListenerVTable::history>(session_id, items);
}

void ForeignClientListener::prompt_result(std::string_view session_id, bool ok,
                                          const std::optional<std::string>& reason) const {
    call<&ClientListenerVTable::prompt_result>(session_id, ok, reason);
}

void ForeignClientListener::disconnected(std::string_view reason, bool not_paired) const {
    call<&ClientListenerVTable::disconnected>(reason, not_paired);
}

}  // namespace vesk_ffi
