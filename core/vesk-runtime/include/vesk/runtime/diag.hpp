#pragma once

// Leveled diagnostic events of the core. Nothing is written anywhere unless a sink is installed:
// the shipped app installs none, tests install one to see what the core reported.

#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

namespace vesk::runtime::diag {

enum class Level { info, warn, error };

struct Field {
    std::string_view name;
    std::string_view value;
};

// Valid only during the sink call: copy what must outlive it.
struct Event {
    Level level;
    std::string_view module;
    std::string_view message;
    std::span<const Field> fields;
};

// Called on whichever thread emits, possibly on several at once.
using Sink = std::function<void(const Event&)>;

// Replaces the process-wide sink; an empty function removes it. An emit already under way may
// still reach the previous sink.
void set_sink(Sink sink);

// Costs one atomic load when no sink is installed.
void emit(Level level, std::string_view module, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void info(std::string_view module, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(Level::info, module, message, fields);
}

inline void warn(std::string_view module, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(Level::warn, module, message, fields);
}

inline void error(std::string_view module, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    emit(Level::error, module, message, fields);
}

}  // namespace vesk::runtime::diag
