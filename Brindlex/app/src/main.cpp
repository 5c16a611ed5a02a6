// The tray app: one instance per user, living in the desktop's tray (or, on a desktop without
// one, in its panel's window) until it is told to quit. Closing its windows leaves it running.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QStyle>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/single-instance/single_instance.hpp>

#include "brindlex_app.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    const std::string token = activationToken();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Brindlex");
    // The app's id towards the desktop (Wayland's app id), the name of its application menu entry.
    QApplication::setDesktopFileName(QString::fromUtf8(brindlex::bundleIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QApplication::style()->name() == QLatin1String("windows")) {
        // Qt's fallback where no desktop names a style of its own (a bare X server, a headless
        // machine): Fusion reads better.
        QApplication::setStyle("Fusion");
    }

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
    brindlex::BrindlexApp app;
    (*instance)->onActivation(
        [&app](const std::string& activationToken) { app.showPanel(activationToken); });
    return QApplication::exec();
}
