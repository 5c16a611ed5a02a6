#pragma once

#include <brindlex/desktop/login_item.hpp>

namespace brindlex {

// The test double of LoginItem: a registration in memory that can be told to refuse every change.
class FakeLoginItem final : public LoginItem {
  public:
    explicit FakeLoginItem(bool enabled = false) : enabled_(enabled) {}

    bool enabled() const override { return enabled_; }
    bool setEnabled(bool on) override {
        ++calls_;
        if (refusing_) {
            return false;
        }
        enabled_ = on;
        return true;
    }

    void refuse(bool refusing) { refusing_ = refusing; }
    // How many times a change was asked for.
    int calls() const { return calls_; }

  private:
    bool enabled_;
    bool refusing_ = false;
    int calls_ = 0;
};

}  // namespace brindlex
