#pragma once

#include <functional>
#include <utility>

namespace brindlex {

// A registration for change reports: the handler is called until the watch is cancelled or
// destroyed, and never once that has returned.
class AudioWatch {
  public:
    AudioWatch() = default;
    explicit AudioWatch(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    AudioWatch(AudioWatch&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    AudioWatch& operator=(AudioWatch&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    ~AudioWatch() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

}  // namespace brindlex
