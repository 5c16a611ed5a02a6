#include "brindlex_app.hpp"

#include "first_exposure.hpp"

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
#include <brindlex/ui/window_activation.hpp>

namespace brindlex {

namespace {

// Enough for a prompt that a phone sent to be typed to its end.
constexpr auto releaseLimit = std::chrono::seconds(10);

}  // namespace

BrindlexApp::BrindlexApp(QSystemTrayIcon* shownIcon)
    : system_(std::make_unique<SystemObjects>()),
      extras_(std::make_shared<ExtrasRouter>(system_->extras())),
      media_(MediaMonitor::create(system_->media())),
      controller_(system_->controller(media_, extras_)),
      menuBar_(
          [this] {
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
                      .askInputTrust =
                          [this] { system_->poster().requestTrust(TrustRequest::ask); },
                  });
          },
          shownIcon) {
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
                                                       system_->launcher(), system_->pictures());
                                               },
                                               .defaultSize = std::nullopt});
    windows_.add(std::string(pairingWindow), {.title = "Pair Phone",
                                              .make = [this]() -> std::unique_ptr<QWidget> {
                                                  return std::make_unique<PairingView>(
                                                      controller_.pairing(),
                                                      [this] { windows_.close(pairingWindow); });
                                              },
                                              .defaultSize = std::nullopt});

    // Before any window shows, on the first start too: the desktop names a window after the entry
    // of the app's id, which it looks up when the window first shows. GNOME Shell 43 takes in a new
    // entry a few seconds after it is written, and keeps the bare id for a window shown before.
    if (const auto error = refreshApplicationEntry()) {
        Log::app.error("the application menu's entry cannot be written: " + *error);
    }
    if (shownIcon == nullptr && !headless()) {
        // A tray that appears later takes the icon; until then the panel is the main window.
        menuBar_.icon().show();
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            menuBar_.showPanelAsWindow();
        }
    }
    // The keychain and the agent take a while: what the app shows (the icon, or the panel that
    // says "Starting…") is on screen first. The app is up then, and the start is over also where
    // no window showed for it; after the panel that a click before asked for, which would end it.
    afterFirstFrame(controller_, std::chrono::milliseconds(0), [this] {
        endStartup();
        controller_.start();
    });
}

BrindlexApp::~BrindlexApp() {
    // Nothing of the quit waits for a picture: one in progress, or waiting, is answered with none
    // at once, and its reader is killed.
    system_->pictures().stop();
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

void BrindlexApp::showPanel(const std::string& activationToken) {
    if (!headless()) {
        menuBar_.showPanel(activationToken);
    }
}

}  // namespace brindlex
