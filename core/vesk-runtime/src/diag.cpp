#include <vesk/runtime/diag.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk::runtime::diag {
namespace {

struct Registry {
    std::atomic<bool> installed{false};
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
};

// Never destroyed: threads that outlive main may still emit while the process exits.
Registry& registry() {
    static Registry& r = *new Registry;
    return r;
}

}  // namespace

void set_sink(Sink sink) {
    auto& r = registry();
    std::shared_ptr<const Sink> next;
    if (sink) {
        next = std::make_shared<const Sink>(std::move(sink));
    }
    std::shared_ptr<const Sink> previous;
    {
        std::lock_guard lock(r.mutex);
        previous = std::exchange(r.sink, next);
        r.installed.store(next != nullptr, std::memory_order_release);
    }
    // `previous` is released here, outside the lock, in case its captures do work on destruction.
}

void emit(Level level, std::string_view module, std::string_view message,
          std::initializer_list<Field> fields) {
    auto& r = registry();
    if (!r.installed.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(r.mutex);
        sink = r.sink;
    }
    if (sink) {
        (*sink)(
            Event{level, module, message, std::span<const Field>(fields.begin(), fields.size())});
    }
}

}  // namespace vesk::runtime::diag
