#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QSystemTrayIcon;
class QWindow;

namespace brindlex {

class MenuContent;

// Where the panel goes beside a tray icon at `anchor` on a screen whose free area is `screen`:
// under the icon when the icon is in the screen's upper half, else above it, its left edge at the
// icon's, and kept inside the screen.
QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& screen);

// Where the panel goes as the app's main window on a desktop without a tray: in the middle of the
// screen's left half, out of the way of the windows it opens, which come up in the middle.
QPoint mainWindowPosition(const QSize& panel, const QRect& screen);

// The panel's window flags beside the icon under the platform plugin named `platform` ("xcb",
// "wayland"...): a popup, which X11 closes at a click outside; on Wayland a frameless window of
// its own, which closes as it loses the focus. There Qt::Popup becomes an xdg_popup only over a
// window of the app that had the pointer last (none when the icon is clicked: the tray is the
// desktop's), and falls back to a top-level window that no click outside closes and that a desktop
// may decorate.
Qt::WindowFlags popupFlags(const QString& platform);

// The app's item in the desktop's tray, named "Brindlex", and its panel. Activating the icon
// opens the panel as a frameless popup beside it (at the pointer when the tray does not say where
// the icon is), or closes it; Escape closes it too. A double click opens it. The tray is an XEmbed
// one, or a D-Bus host of StatusNotifierItems, which Qt registers the icon with. A desktop without
// a tray gets the panel as the app's main window instead, which stays where it is while other
// windows open; a tray that appears later takes the icon. The icon shows once `icon().show()` is
// called, unless it was given shown.
//
// A popup closes at the first click outside it, so answering the Claude Code confirmation closes
// it: once answered, the panel comes back where it was, showing the new state.
//
// On Wayland a client cannot place a top-level window, and Qt's D-Bus tray does not say where the
// icon is: the panel goes where the desktop puts new windows (GNOME: the first free place under
// its top bar). GNOME moves the focus at a click on another window, not on the bare desktop, which
// no client hears of.
//
// The panel is made when it is first needed, so that the icon is not kept waiting for it.
class MenuBarItem final : public QObject {
    Q_OBJECT

  public:
    using PanelMaker = std::function<std::unique_ptr<MenuContent>()>;

    // `shownIcon`, when given, is the tray icon that the program shows already, which it takes
    // over; else it makes its own. `platform` names the platform plugin, which decides what kind
    // of popup the panel is beside the icon (see `popupFlags`).
    explicit MenuBarItem(PanelMaker makePanel, QSystemTrayIcon* shownIcon = nullptr,
                         QObject* parent = nullptr,
                         const QString& platform = QGuiApplication::platformName());
    ~MenuBarItem() override;

    // Beside the icon when the desktop has a tray, else as a window; raised and focused, with the
    // activation token of the request that asked for it, when it came with one (see
    // `presentWindow`).
    void showPanel(const std::string& activationToken = {});
    void showPanelBesideIcon(const std::string& activationToken = {});
    void showPanelAsWindow(const std::string& activationToken = {});
    void hidePanel();
    // Closes the popup beside the icon, as a window opened from it takes the user away; the
    // panel as a window stays.
    void closePopup();

    // Makes the panel if it is not made yet.
    MenuContent& panel();
    QSystemTrayIcon& icon() const { return *icon_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void toggle();
    void place();
    // Whether the panel is made and is the popup beside the icon rather than the main window.
    bool besideIcon() const;
    // Where there is no popup that a click outside closes: the focus moved to `now`.
    void focusMoved(QWindow* now);
    // Whether the left button is down on the icon (where the tray says where it is) within the
    // double-click interval of the panel's showing: the second click of the double click that
    // showed it.
    bool secondClickOnIcon() const;
    void showAgain();

    PanelMaker makePanel_;
    Qt::WindowFlags popupFlags_;
    std::unique_ptr<MenuContent> panel_;
    QSystemTrayIcon* icon_;
    QRect anchor_;
    QElapsedTimer sinceHidden_;
    QElapsedTimer sinceShown_;
    // Whether the panel beside the icon has had the focus since it was last shown: until then, the
    // focus that moves is a closed window's that the panel comes back from (Qt moves it off the
    // answered confirmation after the panel is shown again), not the user's.
    bool focused_ = false;
};

}  // namespace brindlex
