#include "brindlex_app.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <brindlex/editor-widgets/launcher_settings_window.hpp>
#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/runtime/log.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/pairing_view.hpp>

namespace brindlex {

namespace {

// Enough for a prompt that a phone sent to be typed to its end.
constexpr auto releaseLimit = std::chrono::seconds(10);
// How long the start waits for the icon to be on screen.
constexpr auto firstExposureLimit = std::chrono::milliseconds(250);

// Runs `work` once, from the main loop, right after a window of the app is first put on screen
// (the tray icon, or the panel where there is no tray), or after `limit` should none be (a tray
// that draws the icon itself, over D-Bus).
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

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace

BrindlexApp::BrindlexApp()
    : system_(std::make_unique<SystemObjects>()),
      extras_(std::make_shared<MacExtras>(system_->extras())),
      media_(MediaMonitor::create(system_->media())),
      controller_(system_->controller(media_, extras_)),
      menuBar_([this] {
          return std::make_unique<MenuContent>(
              controller_,
              MenuContent::Dependencies{
                  .openWindow =
                      [this](std::string_view id) {
                          menuBar_.closePopup();
                          windows_.open(id);
                      },
                  .quit = [] { QApplication::quit(); },
                  .inputTrusted = [this] { return system_->poster().trusted(); },
                  .askInputTrust = [this] { system_->poster().requestTrust(TrustRequest::ask); },
              });
      }) {
    windows_.add(std::string(layoutWindow),
                 {.title = "Phone Layout",
                  .make = [this]() -> std::unique_ptr<QWidget> {
                      return std::make_unique<LayoutEditorWindow>(
                          controller_.phoneLayouts(), controller_.pairing(),
                          [this](const QString& id) { windows_.open(id.toStdString()); });
                  },
                  .defaultSize = QSize(1220, 680)});
    windows_.add(std::string(launcherWindow),
                 {.title = "App Launcher",
                  .make = [this]() -> std::unique_ptr<QWidget> {
                      return std::make_unique<LauncherSettingsWindow>(system_->launcher(*extras_));
                  },
                  .defaultSize = std::nullopt});
    windows_.add(std::string(pairingWindow), {.title = "Pair Phone",
                                              .make = [this]() -> std::unique_ptr<QWidget> {
                                                  return std::make_unique<PairingView>(
                                                      controller_.pairing(),
                                                      [this] { windows_.close(pairingWindow); });
                                              },
                                              .defaultSize = std::nullopt});

    if (headless()) {
        start();
        return;  // nothing to show anything on
    }
    // The keychain, the agent and the panel take a while: the app shows itself first, and the
    // rest follows once the icon (or, without a tray, the panel, which says "Starting…") is on
    // screen.
    afterFirstExposure(controller_, firstExposureLimit, [this] { start(); });
    menuBar_.icon().show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menuBar_.showPanelAsWindow();
    }
}

BrindlexApp::~BrindlexApp() {
    // Keys and buttons the phone holds down are released while the replies can still be waited
    // for, before the session closes.
    system_->poster().releaseTrust();
    // The core lets go of the services on its own threads a moment after the agent stops, and a
    // phone's prompt may wait meanwhile to be typed on this thread: the main queue goes on while
    // the app waits, user input does not.
    const auto wait = std::make_shared<QEventLoop>();
    controller_.stop([weak = std::weak_ptr<QEventLoop>(wait)] {
        mainQueue().async([weak] {
            if (const auto loop = weak.lock()) {
                loop->quit();
            }
        });
    });
    bool late = false;
    QTimer::singleShot(releaseLimit, wait.get(), [&] {
        late = true;
        wait->quit();
    });
    wait->exec(QEventLoop::ExcludeUserInputEvents);
    if (late) {
        // The services then end whenever the core lets go of them, and what they stand on must
        // outlive them: it stays for the rest of the process.
        Log::extras.error("the core still held the services 10 s after the agent stopped");
        static_cast<void>(system_.release());
    }
}

void BrindlexApp::start() {
    controller_.start();
    if (const auto error = applicationEntry().refresh()) {
        Log::app.error("the application menu's entry cannot be written: " + error.message());
    }
    if (!headless()) {
        static_cast<void>(menuBar_.panel());  // made now, the first click opens it at once
    }
}

void BrindlexApp::showPanel(const std::string& activationToken) {
    if (!headless()) {
        menuBar_.showPanel(activationToken);
    }
}

}  // namespace brindlex
