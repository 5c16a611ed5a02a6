#pragma once

#include <cmath>
#include <numbers>

#include <QRectF>

namespace brindlex {

// A critically damped spring: it reaches its target as fast as it can without overshooting.
// `response` is the period in seconds of the undamped spring, which sets how quick it is.
class Spring {
  public:
    explicit Spring(double response) : omega_(2 * std::numbers::pi / response) {}

    // Jumps to the value, at rest.
    void reset(double value) {
        offset_ = 0;
        velocity_ = 0;
        target_ = value;
    }
    // From where it is now, heads for a new target.
    void setTarget(double target) {
        offset_ += target_ - target;
        target_ = target;
    }
    // The exact solution over `seconds`, so that uneven frame times cannot make it ring.
    void advance(double seconds) {
        const double decay = std::exp(-omega_ * seconds);
        const double drive = velocity_ + omega_ * offset_;
        offset_ = (offset_ + drive * seconds) * decay;
        velocity_ = (velocity_ - omega_ * drive * seconds) * decay;
        if (std::abs(offset_) < 0.01 && std::abs(velocity_) < 0.1) {
            offset_ = 0;
            velocity_ = 0;
        }
    }
    double value() const { return target_ + offset_; }
    double target() const { return target_; }
    bool moving() const { return offset_ != 0 || velocity_ != 0; }

  private:
    double omega_;
    double target_ = 0;
    double offset_ = 0;
    double velocity_ = 0;
};

// A rectangle whose four numbers each follow a spring.
class RectSpring {
  public:
    explicit RectSpring(double response)
        : x_(response), y_(response), width_(response), height_(response) {}

    void reset(const QRectF& rect) {
        x_.reset(rect.x());
        y_.reset(rect.y());
        width_.reset(rect.width());
        height_.reset(rect.height());
    }
    void setTarget(const QRectF& rect) {
        x_.setTarget(rect.x());
        y_.setTarget(rect.y());
        width_.setTarget(rect.width());
        height_.setTarget(rect.height());
    }
    void advance(double seconds) {
        for (Spring* spring : {&x_, &y_, &width_, &height_}) {
            spring->advance(seconds);
        }
    }
    QRectF value() const { return {x_.value(), y_.value(), width_.value(), height_.value()}; }
    QRectF target() const { return {x_.target(), y_.target(), width_.target(), height_.target()}; }
    bool moving() const {
        return x_.moving() || y_.moving() || width_.moving() || height_.moving();
    }

  private:
    Spring x_;
    Spring y_;
    Spring width_;
    Spring height_;
};

}  // namespace brindlex
