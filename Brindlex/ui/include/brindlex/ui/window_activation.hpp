#pragma once

#include <functional>
#include <string>

#include <QString>

class QScreen;
class QWidget;

namespace brindlex {

// Whether the platform plugin so named is one of Qt's Wayland plugins ("wayland",
// "wayland-egl"…): there the app can neither place its windows nor take the focus unasked.
inline bool isWaylandPlatform(const QString& platform) {
    return platform.startsWith(QLatin1String("wayland"));
}

// How the desktop lets a window of the app come forward over the one the user is in when the
// user asked for it elsewhere (a later start of the app, from a launcher or a terminal): with the
// activation token that start was handed, in the way the platform plugin takes it. Desktops that
// prevent focus stealing refuse a window that asks without one.
struct DesktopActivation {
    // The platform plugin's name: "xcb", "wayland"...; the others take no token.
    QString platform;
    // X11's: the startup id that the windows shown next carry (the xcb plugin's "setstartupid"),
    // or null.
    void (*setStartupId)(const char* id) = nullptr;
    // X11's: moves on the time that the app's next requests carry (the xcb plugin's
    // "setapptime"), or null. Set to the time a startup id tells, the request for the focus
    // carries the user's action in the launcher, which the window manager weighs against the
    // focused window's.
    void (*setAppTime)(QScreen* screen, quint32 time) = nullptr;
    // Asks for the focus for `window`. Wayland's plugin reads the token from the environment
    // meanwhile.
    std::function<void(QWidget& window)> activate;
    // X11's: ends the launcher's start whose id the plugin still holds (the one the app was
    // started with, until a window of the app shows), as the plugin does when a window shows, and
    // has the plugin forget the id; nothing when it holds none. Null elsewhere.
    std::function<void()> endStartup;

    // The running platform plugin's.
    static DesktopActivation current();
};

// Shows `window`, raises it and asks for the focus, with `activationToken` when the request came
// with one ("" else).
void presentWindow(QWidget& window, const std::string& activationToken,
                   const DesktopActivation& desktop = DesktopActivation::current());

// Ends the app's start where no window of the app showed for it (the icon that a D-Bus tray draws
// itself): Qt's plugins end a start only as a window shows, and until then the desktop shows the
// start as under way (a busy pointer, a launch entry in the task bar). On X11 the launcher is told
// that the start is done. On Wayland only a window can spend the activation token: it is dropped
// from the environment, lest a window shown later ask for the focus with a token the desktop no
// longer knows, or a program that the app starts inherit it.
void endStartup(const DesktopActivation& desktop = DesktopActivation::current());

}  // namespace brindlex
