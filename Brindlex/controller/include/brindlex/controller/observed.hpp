#pragma once

#include <cassert>
#include <utility>

#include <QObject>
#include <QThread>

namespace brindlex {

// The signal of an observed value; a base of its own because a template cannot declare signals.
class ObservedSignal : public QObject {
    Q_OBJECT

  signals:
    // The value has changed. Always emitted on the main thread, where the value lives.
    void changed();

  protected:
    ObservedSignal() = default;
};

// A value that views watch. Assigning a whole value notifies only when it differs from the
// current one (an equal value is stored silently); changing it in place always notifies. Lives
// on the main thread and is changed only there.
template <class T>
class Observed final : public ObservedSignal {
  public:
    explicit Observed(T initial = T{}) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        assert(QThread::currentThread() == thread());
        const bool differs = !(value == value_);
        value_ = std::move(value);
        if (differs) {
            emit changed();
        }
    }

    template <class Change>
    void modify(Change&& change) {
        assert(QThread::currentThread() == thread());
        std::forward<Change>(change)(value_);
        emit changed();
    }

  private:
    T value_;
};

}  // namespace brindlex
