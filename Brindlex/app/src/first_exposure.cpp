#include "first_exposure.hpp"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace brindlex {

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void afterFirstExposure(QObject& context, std::chrono::milliseconds limit,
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
            // Behind the painting of the exposed window.
            QTimer::singleShot(0, parent(), std::exchange(work_, {}));
            deleteLater();
        }

      protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Expose) {
                if (const auto* window = qobject_cast<QWindow*>(watched);
                    window != nullptr && window->isExposed()) {
                    fire();
                }
            }
            return false;
        }

      private:
        std::function<void()> work_;
    };
    auto* watch = new Watch(context, std::move(work));
    QTimer::singleShot(limit, watch, [watch] { watch->fire(); });
}

}  // namespace brindlex
