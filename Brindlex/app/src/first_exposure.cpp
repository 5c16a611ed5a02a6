#include "first_exposure.hpp"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace brindlex {

namespace {

// A tray on a busy machine takes a few hundred milliseconds to embed the icon.
constexpr auto firstFrameLimit = std::chrono::seconds(5);

bool awaitsFirstFrame() {
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow* window) {
        return window->isVisible() && !window->isExposed();
    });
}

}  // namespace

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void afterFirstFrame(QObject& context, std::chrono::milliseconds noWindowWait,
                     std::function<void()> work) {
    class Watch final : public QObject {
      public:
        Watch(QObject& context, std::function<void()> work)
            : QObject(&context), work_(std::move(work)) {
            QCoreApplication::instance()->installEventFilter(this);
        }

        void fire() {
            if (!work_) {
                return;
            }
            QCoreApplication::instance()->removeEventFilter(this);
            // Behind the painting, and the hand-over of the frame to the display server, that
            // follow the paint event: Qt flushes the window's frame once it is painted, and the
            // round trip makes sure the server has it before the work holds the thread.
            QTimer::singleShot(0, parent(), [work = std::exchange(work_, {})] {
                QGuiApplication::sync();
                work();
            });
            deleteLater();
        }

      protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                if (const auto* widget = qobject_cast<QWidget*>(watched);
                    widget != nullptr && widget->isWindow()) {
                    fire();
                }
            }
            return false;
        }

      private:
        std::function<void()> work_;
    };
    auto* watch = new Watch(context, std::move(work));
    const auto limit =
        awaitsFirstFrame() ? std::chrono::milliseconds(firstFrameLimit) : noWindowWait;
    QTimer::singleShot(limit, watch, [watch] { watch->fire(); });
}

}  // namespace brindlex
