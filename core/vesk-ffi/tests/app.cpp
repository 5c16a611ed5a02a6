/*
 * Plays the app towards the core in tests: it makes and releases buffers, offers callback tables,
 * and scripts what the callbacks answer. Each table slot passes its arguments to record, which
 * copies and releases the buffers, appends a Call to one shared State and wakes waiting tests.
 * Tests read that State through calls or next_call, and set the answer with reply and
 * answer_prompt. The core calls the slots only after register_tables has handed it the tables. One
 * mutex guards the State, as calls can arrive on the core's threads while a test reads.
 */
#include "app.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace vesk_ffi::test {

namespace {

// The core's threads may still call the app while the process exits, so the record is never
// destroyed.
struct State {
    std::mutex mutex;
    // Signalled after each recorded call; next_call waits on it.
    std::condition_variable changed;
    std::vector<Call> recorded;
    std::int8_t reply_code = 0;
    std::string reply_message;
    // Bytes that go out through a slot's result pointer, one zero byte unless answer_prompt
    // replaced them.
    Bytes prompt_answer = {0};
};
State& state = *new State;
std::atomic<std::uint64_t> next_handle{1};

// Ends the running step with an exception when a buffer call reports any code but 0; `what` names
// the call in the message.
void check_ok(CallStatus& status, const char* what) {
    if (status.code != 0) {
        throw std::runtime_error(std::string(what) + " failed with status " +
                                 std::to_string(status.code));
    }
}

// Copies first, because the memory belongs to the core and is gone after the free. A null data
// pointer gives empty Bytes, yet the buffer still goes through the free call.
Bytes copy_and_release(ForeignBuffer buf) {
    Bytes bytes;
    if (buf.data != nullptr) {
        bytes.assign(buf.data, buf.data + buf.len);
    }
    CallStatus status{};
    vesk_ffi_buffer_free(buf, &status);
    check_ok(status, "vesk_ffi_buffer_free");
    return bytes;
}

// Common end of every slot. It takes over the buffers and releases each one in argument order, so
// a slot must not touch them afterwards. Booleans and integers are widened into `numbers`: mirror
// with active 1 and page 3 is stored as {1, 3}.
void record(Interface interface, int table, const char* method, std::uint64_t handle,
            std::initializer_list<ForeignBuffer> buffers,
            std::initializer_list<std::int64_t> numbers, CallStatus* status,
            ForeignBuffer* out_return = nullptr) {
    Call call{interface, table, method, handle, {}, numbers};
    for (const ForeignBuffer& b : buffers) {
        call.buffers.push_back(copy_and_release(b));
    }
    std::lock_guard lock(state.mutex);
    state.recorded.push_back(std::move(call));
    // All waiters are woken, since each may be waiting for a different method.
    state.changed.notify_all();
    // free and clone have no status to fill, so they are recorded and a scripted failure does not
    // affect them.
    if (status == nullptr) {
        return;
    }
    // A scripted failure wins over a result: with a non-zero code the message goes into the error
    // buffer and `out_return` is left as it was. Both buffers are made with to_core and are the
    // core's to release.
    if (state.reply_code != 0) {
        status->code = state.reply_code;
        status->error_buf = to_core(std::string_view(state.reply_message));
    } else if (out_return != nullptr) {
        *out_return = to_core(state.prompt_answer);
    }
}

template <Interface I, int T>
void free_slot(std::uint64_t handle) {
    record(I, T, "free", handle, {}, {}, nullptr);
}

// Returns the same handle, so calls made through a clone are recorded under the handle of the
// original.
template <Interface I, int T>
std::uint64_t clone_slot(std::uint64_t handle) {
    record(I, T, "clone", handle, {}, {}, nullptr);
    return handle;
}

// T changes nothing but the table number written into each Call. The two instantiations have
// functions and tables of their own, which lets a test tell through which registered table a call
// came.
template <int T>
struct Tables {
    static constexpr auto AL = Interface::agent_listener;
    static constexpr auto CL = Interface::client_listener;
    static constexpr auto EH = Interface::extras_handler;
    static constexpr auto MC = Interface::media_controller;

    // AgentListener
    static void device_paired(std::uint64_t h, ForeignBuffer device, void*, CallStatus* s) {
        record(AL, T, "device_paired", h, {device}, {}, s);
    }
    static void device_connected(std::uint64_t h, ForeignBuffer spki, void*, CallStatus* s) {
        record(AL, T, "device_connected", h, {spki}, {}, s);
    }
    static void device_disconnected(std::uint64_t h, ForeignBuffer spki, void*, CallStatus* s) {
        record(AL, T, "device_disconnected", h, {spki}, {}, s);
    }
    static void pairing_closed(std::uint64_t h, void*, CallStatus* s) {
        record(AL, T, "pairing_closed", h, {}, {}, s);
    }

    // ClientListener
    static void connected(std::uint64_t h, ForeignBuffer name, std::int8_t newly, void*,
                          CallStatus* s) {
        record(CL, T, "connected", h, {name}, {newly}, s);
    }
    static void metrics(std::uint64_t h, ForeignBuffer m, void*, CallStatus* s) {
        record(CL, T, "metrics", h, {m}, {}, s);
    }
    static void sessions(std::uint64_t h, ForeignBuffer list, void*, CallStatus* s) {
        record(CL, T, "sessions", h, {list}, {}, s);
    }
    static void approval_requested(std::uint64_t h, ForeignBuffer r, void*, CallStatus* s) {
        record(CL, T, "approval_requested", h, {r}, {}, s);
    }
    static void approval_resolved(std::uint64_t h, ForeignBuffer id, ForeignBuffer outcome, void*,
                                  CallStatus* s) {
        record(CL, T, "approval_resolved", h, {id, outcome}, {}, s);
    }
    static void media(std::uint64_t h, ForeignBuffer state, void*, CallStatus* s) {
        record(CL, T, "media", h, {state}, {}, s);
    }
    static void media_artwork(std::uint64_t h, ForeignBuffer id, ForeignBuffer jpeg, void*,
                              CallStatus* s) {
        record(CL, T, "media_artwork", h, {id, jpeg}, {}, s);
    }
    static void widget(std::uint64_t h, ForeignBuffer key, ForeignBuffer json, void*,
                       CallStatus* s) {
        record(CL, T, "widget", h, {key, json}, {}, s);
    }
    static void layout_set(std::uint64_t h, ForeignBuffer layout, void*, CallStatus* s) {
        record(CL, T, "layout_set", h, {layout}, {}, s);
    }
    static void mirror(std::uint64_t h, std::int8_t active, std::uint32_t page, void*,
                       CallStatus* s) {
        record(CL, T, "mirror", h, {}, {active, page}, s);
    }
    static void history(std::uint64_t h, ForeignBuffer id, ForeignBuffer items, void*,
                        CallStatus* s) {
        record(CL, T, "history", h, {id, items}, {}, s);
    }
    // Buffers and numbers are stored apart, so `ok` is numbers[0] although it stands between `id`
    // and `reason`, which are buffers[0] and buffers[1].
    static void prompt_result(std::uint64_t h, ForeignBuffer id, std::int8_t ok,
                              ForeignBuffer reason, void*, CallStatus* s) {
        record(CL, T, "prompt_result", h, {id, reason}, {ok}, s);
    }
    static void disconnected(std::uint64_t h, ForeignBuffer reason, std::int8_t not_paired, void*,
                             CallStatus* s) {
        record(CL, T, "disconnected", h, {reason}, {not_paired}, s);
    }

    // ExtrasHandler
    static void perform(std::uint64_t h, ForeignBuffer name, ForeignBuffer arg, void*,
                        CallStatus* s) {
        record(EH, T, "perform", h, {name, arg}, {}, s);
    }
    static void layout_received(std::uint64_t h, ForeignBuffer spki, ForeignBuffer layout, void*,
                                CallStatus* s) {
        record(EH, T, "layout_received", h, {spki, layout}, {}, s);
    }
    static void mirror_frame(std::uint64_t h, ForeignBuffer spki, ForeignBuffer frame, void*,
                             CallStatus* s) {
        record(EH, T, "mirror_frame", h, {spki, frame}, {}, s);
    }
    static void tile_shot(std::uint64_t h, ForeignBuffer spki, ForeignBuffer key,
                          ForeignBuffer jpeg, void*, CallStatus* s) {
        record(EH, T, "tile_shot", h, {spki, key, jpeg}, {}, s);
    }
    static void input(std::uint64_t h, ForeignBuffer event, void*, CallStatus* s) {
        record(EH, T, "input", h, {event}, {}, s);
    }
    // The one slot that returns a value, so it alone passes a result pointer to record.
    static void send_prompt(std::uint64_t h, ForeignBuffer id, ForeignBuffer text,
                            ForeignBuffer* out, CallStatus* s) {
        record(EH, T, "send_prompt", h, {id, text}, {}, s, out);
    }

    // MediaController
    static void media_perform(std::uint64_t h, ForeignBuffer command, void*, CallStatus* s) {
        // Recorded as "perform", the same name as the extras handler's slot. A search by method
        // name finds both; the interface field tells them apart.
        record(MC, T, "perform", h, {command}, {}, s);
    }

    // Entries are positional and must follow the order of the struct in the C header.
    // device_connected and device_disconnected have the same signature, so swapping them would
    // compile and record wrong names.
    static constexpr AgentListenerVTable agent_listener{
        &free_slot<AL, T>, &clone_slot<AL, T>,   &device_paired,
        &device_connected, &device_disconnected, &pairing_closed,
    };
    static constexpr ClientListenerVTable client_listener{
        &free_slot<CL, T>,  &clone_slot<CL, T>,
        &connected,         &metrics,
        &sessions,          &approval_requested,
        &approval_resolved, &media,
        &media_artwork,     &widget,
        &layout_set,        &mirror,
        &history,           &prompt_result,
        &disconnected,
    };
    static constexpr ExtrasHandlerVTable extras_handler{
        &free_slot<EH, T>, &clone_slot<EH, T>, &perform, &layout_received,
        &mirror_frame,     &tile_shot,         &input,   &send_prompt,
    };
    static constexpr MediaControllerVTable media_controller{
        &free_slot<MC, T>,
        &clone_slot<MC, T>,
        &media_perform,
    };
};

template <int T>
void register_table_set() {
    // The tables are static constants, so the pointers handed over stay valid until the process
    // ends.
    vesk_ffi_init_callback_vtable_agentlistener(&Tables<T>::agent_listener);
    vesk_ffi_init_callback_vtable_clientlistener(&Tables<T>::client_listener);
    vesk_ffi_init_callback_vtable_extrashandler(&Tables<T>::extras_handler);
    vesk_ffi_init_callback_vtable_mediacontroller(&Tables<T>::media_controller);
}

}  // namespace

ForeignBuffer to_core(std::span<const std::uint8_t> bytes) {
    CallStatus status{};
    // The length crosses as a signed 32-bit number, so the span has to fit in that range.
    const ForeignBuffer buf = vesk_ffi_buffer_from_bytes(
        ForeignBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
    check_ok(status, "vesk_ffi_buffer_from_bytes");
    return buf;
}

ForeignBuffer to_core(std::string_view text) {
    return to_core(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes take(ForeignBuffer buf) {
    return copy_and_release(buf);
}

std::string take_text(ForeignBuffer buf) {
    const Bytes bytes = take(buf);
    return std::string(bytes.begin(), bytes.end());
}

// Code 1 carries an encoded VeskError and code 2 plain text; with other codes both fields stay
// empty. The error buffer is released whatever the code.
Outcome outcome(CallStatus& status) {
    Outcome out;
    out.code = status.code;
    const Bytes bytes = copy_and_release(status.error_buf);
    // Emptied so that the status no longer points at released memory if it is read again.
    status.error_buf = ForeignBuffer{0, 0, nullptr};
    if (status.code == 1) {
        out.error = decode<VeskError>(bytes, ReadMode::lenient);
    } else if (status.code == 2) {
        out.fault.assign(bytes.begin(), bytes.end());
    }
    return out;
}

App& App::get() {
    static App app;
    return app;
}

// The table number is a template argument, so the run-time value is mapped by a branch; anything
// but 0 selects set 1.
void App::register_tables(int table) {
    if (table == 0) {
        register_table_set<0>();
    } else {
        register_table_set<1>();
    }
}

std::uint64_t App::new_handle() {
    // Starting at 1 and stepping by 2 gives 1, 3, 5 and so on; the atomic counter keeps handles
    // distinct across threads.
    return next_handle.fetch_add(2);
}

// Returns a copy, so the caller can walk it while further calls are being recorded.
std::vector<Call> App::calls() const {
    std::lock_guard lock(state.mutex);
    return state.recorded;
}

std::vector<Call> App::calls(std::string_view method) const {
    std::vector<Call> out;
    for (auto& call : calls()) {
        if (call.method == method) {
            // Moves out of the copy that calls() returned; the shared record keeps its entries.
            out.push_back(std::move(call));
        }
    }
    return out;
}

std::optional<Call> App::next_call(std::string_view method, std::chrono::milliseconds limit) {
    const auto is_it = [&](const Call& call) { return call.method == method; };
    std::unique_lock lock(state.mutex);
    auto found = state.recorded.end();
    // The search runs before the first wait, so a call recorded earlier is found at once. It is
    // repeated after each wake-up because an append may invalidate the iterator; the lock is then
    // held until the erase. With connected, metrics, metrics recorded, asking for "metrics" takes
    // the second entry and leaves the other two.
    if (!state.changed.wait_for(lock, limit, [&] {
            found = std::find_if(state.recorded.begin(), state.recorded.end(), is_it);
            return found != state.recorded.end();
        })) {
        return std::nullopt;
    }
    Call call = std::move(*found);
    state.recorded.erase(found);
    return call;
}

// Also resets the scripted answers to success and the default result. Registered tables and the
// handle counter stay, so handles are not reused afterwards.
void App::clear() {
    std::lock_guard lock(state.mutex);
    state.recorded.clear();
    state.reply_code = 0;
    state.reply_message.clear();
    state.prompt_answer = {0};
}

// Stays in force for every later method call until it is set again or cleared.
void App::reply(std::int8_t code, std::string message) {
    std::lock_guard lock(state.mutex);
    state.reply_code = code;
    state.reply_message = std::move(message);
}

// The bytes are handed over exactly as given, so they must already be in the shared encoding.
void App::answer_prompt(Bytes encoded) {
    std::lock_guard lock(state.mutex);
    state.prompt_answer = std::move(encoded);
}

}  // namespace vesk_ffi::test
