#include <brindlex/runtime/main_queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace brindlex {

namespace {

// The work waits in a queue of our own, and Qt carries only a wake-up call: the hand-over between
// threads then rests on a std::mutex, which ThreadSanitizer sees, rather than on Qt's locks.
class MainQueue final : public QObject, public DispatchQueue {
    Q_OBJECT

  public:
    void async(Work work) override {
        std::lock_guard lock(mutex_);
        const bool idle = pending_.empty();
        pending_.push_back(std::move(work));
        // Under the lock, which `drain` takes before Qt frees the call it posts here: the free
        // then visibly follows the allocation, which Qt's own locks would hide from
        // ThreadSanitizer.
        if (idle) {
            QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
        }
    }

    void sync(const Work& work) override {
        if (isCurrent()) {
            work();
        } else {
            asyncAndWait(work);
        }
    }

    void after(Clock::Duration delay, Work work) override {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
        // A timer belongs to the thread that starts it, so it is started on the main thread.
        async([this, ms, work = std::move(work)] { QTimer::singleShot(ms, this, work); });
    }

    bool isCurrent() const override { return QThread::currentThread() == thread(); }

  private:
    // One item at a time, so that an event loop nested in an item goes on in order.
    Q_INVOKABLE void drain() {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    return;
                }
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::deque<Work> pending_;
};

std::atomic<MainQueue*> theQueue{nullptr};

// Made by the application object's constructor, on its thread, and never destroyed, so that work
// posted late finds it. Made there rather than on first use: a queue first asked for by another
// thread would be built on that thread, and Qt's reads of it on the main thread would then rest
// only on Qt's own locks, which ThreadSanitizer does not see.
void createMainQueue() {
    if (theQueue.load(std::memory_order_relaxed) == nullptr) {
        theQueue.store(new MainQueue, std::memory_order_release);
    }
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(createMainQueue)

DispatchQueue& mainQueue() {
    MainQueue* const queue = theQueue.load(std::memory_order_acquire);
    if (queue == nullptr) {
        std::fputs("brindlex: the main queue is used before the application object exists\n",
                   stderr);
        std::abort();
    }
    return *queue;
}

}  // namespace brindlex

#include "main_queue.moc"
