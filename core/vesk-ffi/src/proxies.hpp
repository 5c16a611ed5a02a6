#pragma once

// The core's side of the four callback interfaces: each proxy owns one app handle and turns every
// method call into a call of the matching slot of the table that the app registered. A failure
// reported by the app, or a table that is not registered, is a fault raised in the calling thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/records.hpp>
#include <vesk_ffi/typed_signature.hpp>

#include "buffer.hpp"
#include "frame.hpp"

namespace vesk_ffi {

// Null until the app registers its table. Written once by the app's start-up check, before any
// callback handle reaches the core; the table itself is the app's and lives as long as the
// process.
extern std::atomic<const AgentListenerVTable*> AGENT_LISTENER_VTABLE;
extern std::atomic<const ClientListenerVTable*> CLIENT_LISTENER_VTABLE;
extern std::atomic<const ExtrasHandlerVTable*> EXTRAS_HANDLER_VTABLE;
extern std::atomic<const MediaControllerVTable*> MEDIA_CONTROLLER_VTABLE;

namespace detail {

template <class VTable>
struct Registration;

template <>
struct Registration<AgentListenerVTable> {
    static constexpr std::string_view name = "AgentListener";
    static std::atomic<const AgentListenerVTable*>& slot() { return AGENT_LISTENER_VTABLE; }
};
template <>
struct Registration<ClientListenerVTable> {
    static constexpr std::string_view name = "ClientListener";
    static std::atomic<const ClientListenerVTable*>& slot() { return CLIENT_LISTENER_VTABLE; }
};
template <>
struct Registration<ExtrasHandlerVTable> {
    static constexpr std::string_view name = "ExtrasHandler";
    static std::atomic<const ExtrasHandlerVTable*>& slot() { return EXTRAS_HANDLER_VTABLE; }
};
template <>
struct Registration<MediaControllerVTable> {
    static constexpr std::string_view name = "MediaController";
    static std::atomic<const MediaControllerVTable*>& slot() { return MEDIA_CONTROLLER_VTABLE; }
};

std::string table_not_set(std::string_view interface);

// Code 0 passes; code 1 and every other code become faults, consuming the error buffer.
void check_callback_status(const CallStatus& status);

inline ForeignBuffer pass(OwnedBuffer& buf) noexcept {
    return buf.hand_over();
}
inline std::int8_t pass(std::int8_t value) noexcept {
    return value;
}
inline std::uint32_t pass(std::uint32_t value) noexcept {
    return value;
}

// How an argument crosses: a text as its raw bytes, a Bool as a byte, a number as itself,
// anything else encoded.
inline OwnedBuffer lowered(std::string_view text) {
    return OwnedBuffer(lower_string(text));
}
inline std::int8_t lowered(bool value) {
    return lower_bool(value);
}
inline std::uint32_t lowered(std::uint32_t value) {
    return value;
}
template <class T>
requires(!std::is_arithmetic_v<T> && !std::is_same_v<T, std::string_view>) OwnedBuffer
    lowered(const T& value) {
    return OwnedBuffer(lower(value));
}

}  // namespace detail

// The handle and the calls shared by the four proxies. Never copied, so that the app's free slot
// runs exactly once per handle; a moved-from proxy holds handle 0, which the app never gives out.
template <class VTable>
class ForeignProxy {
  public:
    explicit ForeignProxy(std::uint64_t handle) noexcept : handle_(handle) {}
    ForeignProxy(ForeignProxy&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    ForeignProxy& operator=(ForeignProxy&&) = delete;
    ForeignProxy(const ForeignProxy&) = delete;

    // A destructor cannot raise a fault, so a table missing at this point ends the process; the
    // app registers its tables before it hands out any callback handle.
    ~ForeignProxy() {
        if (handle_ == 0) {
            return;
        }
        const VTable* table = detail::Registration<VTable>::slot().load(std::memory_order_acquire);
        if (table == nullptr) {
            fatal_not_set();
        }
        table->free(handle_);
    }

    std::uint64_t handle() const { return handle_; }

  protected:
    // Calls one method slot without a result, with the arguments that its description gives it.
    template <auto Slot, class... Args>
    void call(const Args&... args) const {
        static_assert(api::is_signature<void, Args...>(api::CALLBACK_SIGNATURE<Slot>),
                      "the arguments differ from the slot's description");
        // Scratch space for the result that a method without one never writes.
        ForeignBuffer scratch = ZERO_BUFFER;
        invoke_with(Slot, static_cast<void*>(&scratch), detail::lowered(args)...);
    }

    // Calls one method slot. The arguments are lowered already; buffers pass to the app only once
    // the table is known to exist, and are released here otherwise.
    template <class Slot, class Out, class... Args>
    void invoke_with(Slot VTable::*slot, Out* out_return, Args&&... args) const {
        const VTable& t = table();
        CallStatus status{0, ZERO_BUFFER};
        (t.*slot)(handle_, detail::pass(args)..., out_return, &status);
        detail::check_callback_status(status);
    }

  private:
    const VTable& table() const;
    [[noreturn]] static void fatal_not_set() noexcept;

    std::uint64_t handle_;
};

class ForeignAgentListener : public ForeignProxy<AgentListenerVTable> {
  public:
    using ForeignProxy::ForeignProxy;

    void device_paired(const PairedDeviceRecord& device) const;
    void device_connected(std::string_view spki) const;
    void device_disconnected(std::string_view spki) const;
    void pairing_closed() const;
};

class ForeignMediaController : public ForeignProxy<MediaControllerVTable> {
  public:
    using ForeignProxy::ForeignProxy;

    void perform(const MediaCommandRecord& command) const;
};

class ForeignExtrasHandler : public ForeignProxy<ExtrasHandlerVTable> {
  public:
    using ForeignProxy::ForeignProxy;

    void perform(std::string_view name, const std::optional<std::string>& arg) const;
    void layout_received(std::string_view spki, std::string_view layout_json) const;
    void mirror_frame(std::string_view spki, const MirrorFrameRecord& frame) const;
    void tile_shot(std::string_view spki, std::string_view key, const Bytes& jpeg) const;
    void input(const InputEventRecord& event) const;
    // None when the prompt was delivered, else the reason to show on the phone.
    std::optional<std::string> send_prompt(std::string_view session_id,
                                           std::string_view text) const;
};

class ForeignClientListener : public ForeignProxy<ClientListenerVTable> {
  public:
    using ForeignProxy::ForeignProxy;

    void connected(std::string_view agent_name, bool newly_paired) const;
    void metrics(const Metrics& metrics) const;
    void sessions(const std::vector<SessionRecord>& sessions) const;
    void approval_requested(const ApprovalRecord& request) const;
    void approval_resolved(std::string_view id, ApprovalOutcomeRecord outcome) const;
    void media(const MediaStateRecord& state) const;
    void media_artwork(std::string_view id, const Bytes& jpeg) const;
    void widget(std::string_view key, std::string_view json) const;
    void layout_set(std::string_view layout_json) const;
    void mirror(bool active, std::uint32_t page) const;
    void history(std::string_view session_id, const std::vector<HistoryItemRecord>& items) const;
    void prompt_result(std::string_view session_id, bool ok,
                       const std::optional<std::string>& reason) const;
    void disconnected(std::string_view reason, bool not_paired) const;
};

}  // namespace vesk_ffi
