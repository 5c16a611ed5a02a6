#pragma once

namespace vesk::agent {

// Names the calling thread while it lives and gives back the previous name after: the metrics and
// sampler loops borrow a pool thread for their whole life, and the system's thread lists should
// show which loop it runs.
class ScopedThreadName {
  public:
    explicit ScopedThreadName(const char* name);
    ~ScopedThreadName();
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

  private:
    char previous_[16] = {};
    bool restore_ = false;
};

}  // namespace vesk::agent
