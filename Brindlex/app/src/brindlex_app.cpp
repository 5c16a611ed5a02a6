#include "brindlex_app.hpp"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QSystemTrayIcon>

#include <brindlex/editor-widgets/launcher_settings_window.hpp>
#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/pairing_view.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

#include "system_dependencies.hpp"

namespace brindlex {

namespace {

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

    servicesReleased_.watch(extras_);
    servicesReleased_.watch(media_);

    if (headless()) {
        return;  // nothing to show anything on
    }
    menuBar_.icon().show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menuBar_.showPanelAsWindow();
    }
}

BrindlexApp::ReleaseWait::~ReleaseWait() {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    const auto held = [this] {
        return std::any_of(objects_.begin(), objects_.end(),
                           [](const auto& object) { return !object.expired(); });
    };
    while (held() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BrindlexApp::showPanel() {
    if (!headless()) {
        menuBar_.showPanel();
    }
}

}  // namespace brindlex
