// The tray app: one instance per user, living in the desktop's tray (or, on a desktop without
// one, in its panel's window) until it is told to quit. Closing its windows leaves it running.
//
// The program itself only claims the instance and shows the icon; the rest of the app is loaded
// from the bundle once the icon is on screen (see app_body.hpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/single-instance/single_instance.hpp>
#include <brindlex/widget-kit/symbols.hpp>
#include <vesk/expected.hpp>

#include "app_body.hpp"
#include "bundle_library.hpp"
#include "first_exposure.hpp"
#include "panel_requests.hpp"
#include "quit_signals.hpp"

namespace {

// The token of the desktop's request that started this process (a launcher's, or a terminal's
// that took one), which a running instance needs to come forward over the window the user is in:
// Wayland's activation token, else X11's startup id. Read before QApplication, which takes the
// startup id out of the environment.
std::string activationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* token = std::getenv(name); token != nullptr && *token != '\0') {
            return token;
        }
    }
    return {};
}

void setUpApplication() {
    QApplication::setApplicationName("Brindlex");
    // The app's id towards the desktop (Wayland's app id), the name of its application menu entry.
    QApplication::setDesktopFileName(QString::fromUtf8(brindlex::bundleIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QApplication::style()->name() == QLatin1String("windows")) {
        // Qt's fallback where no desktop names a style of its own (a bare X server, a headless
        // machine): Fusion reads better.
        QApplication::setStyle("Fusion");
    }
}

// The icon in the desktop's tray, shown; none where there is no tray or nothing to show it on.
std::unique_ptr<QSystemTrayIcon> showIcon() {
    if (brindlex::headless() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    auto icon = std::make_unique<QSystemTrayIcon>(brindlex::menuBarIcon());
    icon->setToolTip("Brindlex");
    icon->show();
    return icon;
}

// The rest of the app, around the icon shown (if any); else why it cannot be loaded.
vesk::expected<std::unique_ptr<brindlex::AppBody>, std::string> loadAppBody(
    QSystemTrayIcon* shownIcon) {
    const auto make = brindlex::bundleFunction(brindlex::appBodyLibrary, brindlex::appBodySymbol);
    if (!make) {
        return vesk::unexpected(make.error());
    }
    return std::unique_ptr<brindlex::AppBody>(
        reinterpret_cast<brindlex::MakeAppBody>(*make)(shownIcon));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string token = activationToken();
    QApplication application(argc, argv);
    setUpApplication();

    const auto folder = brindlex::SingleInstance::defaultFolder();
    const auto instance =
        folder ? brindlex::SingleInstance::claim(*folder, token) : vesk::unexpected(folder.error());
    if (!instance) {
        // Straight to stderr: started from a terminal, cron or a script, the user reads it there.
        std::fprintf(stderr, "brindlex: %s\n", instance.error().c_str());
        return 1;
    }
    if (!*instance) {
        return 0;  // the running one shows its panel
    }

    brindlex::quitOnSignals(application);

    std::unique_ptr<QSystemTrayIcon> icon = showIcon();
    std::unique_ptr<brindlex::AppBody> body;
    brindlex::PanelRequests requests(icon.get());
    (*instance)->onActivation(
        [&requests](const std::string& activationToken) { requests.ask(activationToken); });
    // A tray that draws the icon itself (over D-Bus) is given the time to fetch it.
    const auto noWindowWait = icon ? brindlex::trayFetchWait : std::chrono::milliseconds(0);
    brindlex::afterFirstFrame(application, noWindowWait, [&] {
        auto loaded = loadAppBody(icon.release());
        if (!loaded) {
            std::fprintf(stderr, "brindlex: the app cannot be loaded: %s\n",
                         loaded.error().c_str());
            QApplication::exit(1);
            return;
        }
        body = std::move(*loaded);
        requests.handOver(*body);
    });
    const int status = QApplication::exec();
    body.reset();
    return status;
}
