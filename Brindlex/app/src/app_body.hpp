#pragma once

#include <string>

class QSystemTrayIcon;

namespace brindlex {

// The app past its tray icon: the controller, the services, the windows and every object of the
// system they stand on, built into the bundle's Frameworks/libbrindlex-app.so. The program loads it
// once the icon is on screen, so that the libraries only it needs (the core's, the sound server's,
// the keychain's, the desktop's backends) are not loaded and relocated before the icon shows.
class AppBody {
  public:
    virtual ~AppBody() = default;

    // A later start of the app asked this one to show itself, with the activation token that
    // start was handed ("" for none).
    virtual void showPanel(const std::string& activationToken) = 0;
};

// The library's one export, named `appBodySymbol`: makes the app around the tray icon that the
// program already shows, which it takes over; null where there is no tray (the panel opens as the
// main window) or nothing to show anything on.
using MakeAppBody = AppBody* (*)(QSystemTrayIcon* shownIcon);
inline constexpr const char* appBodySymbol = "brindlex_make_app_body";
inline constexpr const char* appBodyLibrary = "libbrindlex-app.so";

}  // namespace brindlex
