#pragma once

#include <utility>

#include <vesk/runtime/task.hpp>

namespace vesk::runtime {

// Owns a spawned task: dropping the owner cancels the task, so that it cannot outlive it.
class AbortOnDrop {
  public:
    AbortOnDrop() = default;
    explicit AbortOnDrop(Task task) : task_(std::move(task)) {}

    AbortOnDrop(AbortOnDrop&& other) noexcept : task_(std::exchange(other.task_, Task())) {}
    AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
        if (this != &other) {
            task_.abort();
            task_ = std::exchange(other.task_, Task());
        }
        return *this;
    }
    ~AbortOnDrop() { task_.abort(); }

  private:
    Task task_;
};

}  // namespace vesk::runtime
