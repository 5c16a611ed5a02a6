#include <brindlex/ui/window_activation.hpp>

#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <QGuiApplication>
#include <QWidget>

namespace brindlex {

namespace {

constexpr char waylandTokenVariable[] = "XDG_ACTIVATION_TOKEN";
// Where launchers put X11's startup id; GIO's put the token there on Wayland too.
constexpr char x11StartupIdVariable[] = "DESKTOP_STARTUP_ID";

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

// A value in a startup notification message: as it is, or quoted where it holds a space, which
// would end it, or a quote or backslash.
std::string messageValue(std::string_view value) {
    if (value.find_first_of(" \t\n\"\\") == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Sends a startup notification message as launchers read it: to the root window in pieces of 20
// bytes, the first of type _NET_STARTUP_INFO_BEGIN, up to the text's closing NUL.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t root, const std::string& text) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = root;
    event.type = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    constexpr std::size_t piece = sizeof event.data.data8;
    const std::size_t length = text.size() + 1;
    for (std::size_t sent = 0; sent < length; sent += piece) {
        std::memset(event.data.data8, 0, piece);
        std::memcpy(event.data.data8, text.c_str() + sent, std::min(piece, length - sent));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
        event.type = more;
    }
    xcb_flush(connection);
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
                              .activate = [](QWidget& window) { window.activateWindow(); },
                              .endStartup = nullptr};
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (desktop.platform == QLatin1String("xcb") && native != nullptr) {
        desktop.setStartupId = cast<void (*)(const char*)>(
            native->nativeResourceFunctionForIntegration("setstartupid"));
        desktop.setAppTime = cast<void (*)(QScreen*, quint32)>(
            native->nativeResourceFunctionForScreen("setapptime"));
        auto* connection =
            static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"));
        const auto root = static_cast<xcb_window_t>(
            reinterpret_cast<quintptr>(native->nativeResourceForIntegration("rootwindow")));
        if (desktop.setStartupId != nullptr && connection != nullptr && root != XCB_WINDOW_NONE) {
            desktop.endStartup = [native, connection, root, forget = desktop.setStartupId] {
                const auto* id =
                    static_cast<const char*>(native->nativeResourceForIntegration("startupid"));
                if (id == nullptr || *id == '\0') {
                    return;
                }
                sendStartupMessage(connection, root, "remove: ID=" + messageValue(id));
                // Else the plugin would put the ended start's id on the next window it maps, and
                // end it again.
                forget("");
            };
        }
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

void endStartup(const DesktopActivation& desktop) {
    if (desktop.endStartup) {
        desktop.endStartup();
    }
    qunsetenv(waylandTokenVariable);
    qunsetenv(x11StartupIdVariable);
}

}  // namespace brindlex
