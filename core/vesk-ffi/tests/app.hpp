#pragma once

// A stand-in for the app's bindings, built on the C header and the shared encoding alone: it hands
// buffers to the core and takes them back as the app does, and its callback tables record every
// call the core makes, decoding nothing, so that tests see the bytes that cross.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/vesk_error.hpp>

namespace vesk_ffi::test {

// --- Buffers, as the app makes and releases them ---

ForeignBuffer to_core(std::span<const std::uint8_t> bytes);
ForeignBuffer to_core(std::string_view text);

template <class T>
ForeignBuffer lowered(const T& value) {
    return to_core(encode(value).view());
}

// The bytes of a buffer that the core returned; the buffer is released through the core.
Bytes take(ForeignBuffer buf);
std::string take_text(ForeignBuffer buf);

template <class T>
T lifted(ForeignBuffer buf) {
    const Bytes bytes = take(buf);
    return decode<T>(bytes, ReadMode::lenient);
}

// What a call reported in its status; the error buffer is released.
struct Outcome {
    int code = 0;
    std::string fault;               // status 2
    std::optional<VeskError> error;  // status 1
};
Outcome outcome(CallStatus& status);

// --- The app's callback objects ---

enum class Interface { agent_listener, client_listener, extras_handler, media_controller };

struct Call {
    Interface interface;
    int table;           // 0 for the tables of register_tables, 1 for the others
    std::string method;  // "free", "clone" or the slot's core name
    std::uint64_t handle;
    std::vector<Bytes> buffers;         // every buffer argument, in order
    std::vector<std::int64_t> numbers;  // every Bool and u32 argument, in order
};

class App {
  public:
    static App& get();

    // Registers table 0 or 1 of each interface.
    void register_tables(int table = 0);
    // A fresh callback handle, odd as the app's handle maps give them.
    std::uint64_t new_handle();

    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view method) const;
    // Takes the first recorded call of `method` out of the record, waiting up to `limit` for it.
    std::optional<Call> next_call(std::string_view method, std::chrono::milliseconds limit);
    void clear();

    // What every method slot reports from now on: code 0, or a code with a message.
    void reply(std::int8_t code, std::string message = {});
    // What send_prompt stores through its result pointer (when it reports success).
    void answer_prompt(Bytes encoded);

  private:
    App() = default;
};

}  // namespace vesk_ffi::test
