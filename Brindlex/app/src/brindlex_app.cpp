#include "brindlex_app.hpp"

#include <chrono>

#include <QApplication>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>

#include <brindlex/editor-widgets/launcher_settings_window.hpp>
#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/runtime/log.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/pairing_view.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

#include "system_dependencies.hpp"

namespace brindlex {

namespace {

// Enough for a prompt that a phone sent to be typed to its end.
constexpr auto releaseLimit = std::chrono::seconds(10);

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Whether the desktop lets the app post input events.
bool inputTrusted() {
    return systemInputPoster().trusted();
}

}  // namespace

BrindlexApp::BrindlexApp()
    : extras_(std::make_shared<MacExtras>(extrasDependencies())),
      media_(MediaMonitor::create(mediaDependencies())),
      controller_(controllerDependencies(media_, extras_)),
      menuBar_(std::make_unique<MenuContent>(controller_, MenuContent::Dependencies{
                                                              .openWindow =
                                                                  [this](std::string_view id) {
                                                                      menuBar_.hidePanel();
                                                                      windows_.open(id);
                                                                  },
                                                              .quit = [] { QApplication::quit(); },
                                                              .inputTrusted = inputTrusted,
                                                          })) {
    windows_.add(std::string(layoutWindow),
                 {.title = "Phone Layout",
                  .make = [this]() -> std::unique_ptr<QWidget> {
                      return std::make_unique<LayoutEditorWindow>(
                          controller_.phoneLayouts(), controller_.pairing(),
                          [this](const QString& id) { windows_.open(id.toStdString()); });
                  },
                  .defaultSize = QSize(1220, 680)});
    windows_.add(std::string(launcherWindow), {.title = "App Launcher",
                                               .make = [this]() -> std::unique_ptr<QWidget> {
                                                   return std::make_unique<LauncherSettingsWindow>(
                                                       launcherDependencies(*extras_));
                                               },
                                               .defaultSize = std::nullopt});
    windows_.add(std::string(pairingWindow), {.title = "Pair Phone",
                                              .make = [this]() -> std::unique_ptr<QWidget> {
                                                  return std::make_unique<PairingView>(
                                                      controller_.pairing(),
                                                      [this] { windows_.close(pairingWindow); });
                                              },
                                              .defaultSize = std::nullopt});

    // The keychain and the agent may take a while: the app shows itself first ("Starting…"), and
    // the start follows once the main loop runs.
    QTimer::singleShot(0, &controller_, [this] { controller_.start(); });
    if (headless()) {
        return;  // nothing to show anything on
    }
    menuBar_.icon().show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menuBar_.showPanelAsWindow();
    }
}

BrindlexApp::~BrindlexApp() {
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
        // The services then end whenever the core lets go of them.
        Log::extras.error("the core still held the services 10 s after the agent stopped");
    }
}

void BrindlexApp::showPanel() {
    if (!headless()) {
        menuBar_.showPanel();
    }
}

}  // namespace brindlex
