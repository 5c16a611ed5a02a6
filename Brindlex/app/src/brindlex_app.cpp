#include "brindlex_app.hpp"

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/platform/input_poster.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/pairing_view.hpp>
#include <brindlex/ui/style.hpp>

#include "desktop_services.hpp"

namespace brindlex {

namespace {

// PLACEHOLDER for the launcher settings, which another part of the app brings: a window of the
// right title and size that says it is not there yet.
std::unique_ptr<QWidget> notYetWindow(const QString& text, int width) {
    auto window = std::make_unique<QWidget>();
    auto* label = new QLabel(text, window.get());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(width);
    applyStyle(*label, TextStyle::body, Tint::secondary);
    auto* lines = new QVBoxLayout(window.get());
    lines->setContentsMargins(20, 20, 20, 20);
    lines->addWidget(label, 1);
    return window;
}

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Whether the desktop lets the app post input events.
bool inputTrusted() {
    return systemInputPoster().trusted();
}

}  // namespace

BrindlexApp::BrindlexApp()
    : extras_(std::make_shared<DesktopExtras>(std::make_shared<MacExtras>())),
      media_(std::make_shared<DesktopMedia>(MediaMonitor::create())),
      controller_(AgentController::systemDependencies(media_, extras_)),
      menuBar_(std::make_unique<MenuContent>(controller_, MenuContent::Environment{
                                                              .openWindow =
                                                                  [this](std::string_view id) {
                                                                      menuBar_.hidePanel();
                                                                      windows_.open(id);
                                                                  },
                                                              .quit = [] { QApplication::quit(); },
                                                              .inputTrusted = inputTrusted,
                                                          })) {
    windows_.add(std::string(layoutWindow), {.title = "Phone Layout",
                                             .make = [this]() -> std::unique_ptr<QWidget> {
                                                 return std::make_unique<LayoutEditorWindow>(
                                                     controller_, [this](const QString& id) {
                                                         windows_.open(id.toStdString());
                                                     });
                                             },
                                             .defaultSize = QSize(1220, 680)});
    windows_.add(std::string(launcherWindow),
                 {.title = "App Launcher",
                  .make =
                      [] {
                          auto window =
                              notYetWindow("The launcher settings are not in this build yet.", 380);
                          window->layout()->setSizeConstraint(QLayout::SetFixedSize);
                          return window;
                      },
                  .defaultSize = std::nullopt});
    windows_.add(std::string(pairingWindow), {.title = "Pair Phone",
                                              .make = [this]() -> std::unique_ptr<QWidget> {
                                                  return std::make_unique<PairingView>(
                                                      controller_,
                                                      [this] { windows_.close(pairingWindow); });
                                              },
                                              .defaultSize = std::nullopt});

    if (headless()) {
        return;  // nothing to show anything on
    }
    menuBar_.icon().show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menuBar_.showPanelAsWindow();
    }
}

void BrindlexApp::showPanel() {
    if (!headless()) {
        menuBar_.showPanel();
    }
}

}  // namespace brindlex
