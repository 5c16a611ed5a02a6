#include <brindlex/ui/window_activation.hpp>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWidget>

namespace brindlex {

namespace {

constexpr char waylandTokenVariable[] = "XDG_ACTIVATION_TOKEN";

}  // namespace

DesktopActivation DesktopActivation::current() {
    DesktopActivation desktop{.platform = QGuiApplication::platformName(),
                              .setStartupId = nullptr,
                              .activate = [](QWidget& window) { window.activateWindow(); }};
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (desktop.platform == QLatin1String("xcb") && native != nullptr) {
        // Qt hands each function under one type; through void (*)(), the type that stands for any.
        desktop.setStartupId = reinterpret_cast<void (*)(const char*)>(reinterpret_cast<void (*)()>(
            native->nativeResourceFunctionForIntegration("setstartupid")));
    }
    return desktop;
}

void presentWindow(QWidget& window, const std::string& activationToken,
                   const DesktopActivation& desktop) {
    const bool withToken = !activationToken.empty();
    // Before it shows: the plugin puts the id on the window it maps next, and tells the launcher
    // that the start it was waiting for has shown itself.
    if (withToken && desktop.setStartupId != nullptr) {
        desktop.setStartupId(activationToken.c_str());
    }
    window.show();
    window.raise();
    if (!withToken || !desktop.platform.startsWith(QLatin1String("wayland"))) {
        desktop.activate(window);
        return;
    }
    // Qt's xdg-shell plugin reads the token only there, and consumes it when the compositor takes
    // tokens; it is taken out in any case, lest the programs the app starts inherit a spent one.
    qputenv(waylandTokenVariable, QByteArray::fromStdString(activationToken));
    desktop.activate(window);
    qunsetenv(waylandTokenVariable);
}

}  // namespace brindlex
