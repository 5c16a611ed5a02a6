#include <brindlex/ui/window_activation.hpp>

#include <qpa/qplatformnativeinterface.h>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include <QGuiApplication>
#include <QWidget>

namespace brindlex {

namespace {

constexpr char waylandTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// The time of the user's action that a startup id ends with ("..._TIME<n>"), if it has one.
std::optional<quint32> startupTime(std::string_view id) {
    constexpr std::string_view mark = "_TIME";
    const auto at = id.rfind(mark);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = id.substr(at + mark.size());
    quint32 time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return time;
}

// Qt hands each of the plugin's functions under one type; through void (*)(), the type that
// stands for any.
template <typename Function, typename Given>
Function cast(Given function) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

DesktopActivation DesktopActivation::current() {
    DesktopActivation desktop{.platform = QGuiApplication::platformName(),
                              .setStartupId = nullptr,
                              .setAppTime = nullptr,
                              .activate = [](QWidget& window) { window.activateWindow(); }};
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (desktop.platform == QLatin1String("xcb") && native != nullptr) {
        desktop.setStartupId = cast<void (*)(const char*)>(
            native->nativeResourceFunctionForIntegration("setstartupid"));
        desktop.setAppTime = cast<void (*)(QScreen*, quint32)>(
            native->nativeResourceFunctionForScreen("setapptime"));
    }
    return desktop;
}

void presentWindow(QWidget& window, const std::string& activationToken,
                   const DesktopActivation& desktop) {
    // Mutter's activation tokens end in "_TIME0", as X11's startup ids end in their time. Handed to
    // an app on XWayland, such an id tells the window manager of no action of the user's: a window
    // that carries it, or asks for the focus at its time, stays behind the one the user is in, and
    // GNOME says the app "is ready" instead. There the panel asks as a start without an id does;
    // on Wayland the token goes on as it is.
    const bool timeless =
        !isWaylandPlatform(desktop.platform) && startupTime(activationToken) == 0u;
    const std::string token = timeless ? std::string() : activationToken;
    const bool withToken = !token.empty();
    // Before it shows: the plugin puts the id on the window it maps next, and tells the launcher
    // that the start it was waiting for has shown itself.
    if (withToken && desktop.setStartupId != nullptr) {
        desktop.setStartupId(token.c_str());
    }
    if (const auto time = startupTime(token);
        time && desktop.setAppTime != nullptr && window.screen() != nullptr) {
        desktop.setAppTime(window.screen(), *time);
    }
    window.show();
    window.raise();
    if (!withToken || !isWaylandPlatform(desktop.platform)) {
        desktop.activate(window);
        return;
    }
    // Qt's xdg-shell plugin reads the token only there, and consumes it when the compositor takes
    // tokens; it is taken out in any case, lest the programs the app starts inherit a spent one.
    qputenv(waylandTokenVariable, QByteArray::fromStdString(token));
    desktop.activate(window);
    qunsetenv(waylandTokenVariable);
}

}  // namespace brindlex
