#pragma once

#include <unistd.h>

namespace vesk::runtime {

// Owns a file descriptor and closes it however the owner's scope ends.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace vesk::runtime
