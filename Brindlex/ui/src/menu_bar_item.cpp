#include <brindlex/ui/menu_bar_item.hpp>

#include <algorithm>
#include <utility>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWindow>

#include <brindlex/ui/claude_section.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/window_activation.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "centre_on_screen.hpp"

namespace brindlex {

namespace {

constexpr int gap = 4;
// A click on the icon while the popup is open closes the popup first, and then reaches the icon;
// an activation this soon after the popup closed is that same click.
constexpr int sameClickMilliseconds = 300;

}  // namespace

QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& screen) {
    const bool below = anchor.center().y() < screen.center().y();
    const int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - panel.height();
    const int x = anchor.left();
    return {
        std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width())),
        std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height()))};
}

QPoint mainWindowPosition(const QSize& panel, const QRect& screen) {
    const int x = screen.left() + screen.width() / 4 - panel.width() / 2;
    const int y = screen.top() + screen.height() / 2 - panel.height() / 2;
    return {
        std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width())),
        std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height()))};
}

Qt::WindowFlags popupFlags(const QString& platform) {
    if (isWaylandPlatform(platform)) {
        return Qt::Tool | Qt::FramelessWindowHint;
    }
    return Qt::Popup;
}

MenuBarItem::MenuBarItem(PanelMaker makePanel, QSystemTrayIcon* shownIcon, QObject* parent,
                         const QString& platform)
    : QObject(parent),
      makePanel_(std::move(makePanel)),
      popupFlags_(popupFlags(platform)),
      icon_(shownIcon != nullptr ? shownIcon : new QSystemTrayIcon(menuBarIcon(), this)) {
    icon_->setParent(this);
    icon_->setToolTip("Brindlex");
    connect(icon_, &QSystemTrayIcon::activated, this, &MenuBarItem::toggle);
    if (popupFlags_.testFlag(Qt::FramelessWindowHint)) {
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MenuBarItem::focusMoved);
    }
}

MenuBarItem::~MenuBarItem() {
    if (panel_) {
        panel_->removeEventFilter(this);
    }
}

MenuContent& MenuBarItem::panel() {
    if (!panel_) {
        panel_ = std::exchange(makePanel_, {})();
        panel_->setWindowFlags(popupFlags_);  // until it first shows as a window, which centres it
        panel_->installEventFilter(this);
        connect(&panel_->claudeSection(), &ClaudeSection::confirmationAnswered, this,
                &MenuBarItem::showAgain);
    }
    return *panel_;
}

void MenuBarItem::showPanel(const std::string& activationToken) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        showPanelBesideIcon(activationToken);
    } else {
        showPanelAsWindow(activationToken);
    }
}

void MenuBarItem::showPanelBesideIcon(const std::string& activationToken) {
    const QRect icon = icon_->geometry();
    anchor_ = icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
    static_cast<void>(panel());
    if (!besideIcon()) {
        panel_->setWindowFlags(popupFlags_);
    }
    place();  // which Wayland's desktop overrules
    sinceShown_.start();
    // Shown again while it has the focus (a later start while it is open), the panel gets no new
    // focus to mark it as the user's: it has it already.
    focused_ = panel_->isVisible() && QGuiApplication::focusWindow() == panel_->windowHandle();
    presentWindow(*panel_, activationToken);
}

void MenuBarItem::showPanelAsWindow(const std::string& activationToken) {
    if (panel().windowType() != Qt::Window) {
        panel_->setWindowFlags(Qt::Window);
        QScreen* screen = screenUnderPointer();
        if (screen != nullptr) {
            panel_->move(
                mainWindowPosition(panel_->frameGeometry().size(), screen->availableGeometry()));
        }
    }
    panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
    presentWindow(*panel_, activationToken);
}

void MenuBarItem::hidePanel() {
    if (panel_) {
        panel_->hide();
    }
}

void MenuBarItem::closePopup() {
    if (besideIcon()) {
        hidePanel();
    }
}

void MenuBarItem::showAgain() {
    if (!besideIcon()) {
        showPanelAsWindow();
        return;
    }
    // Where it was: the pointer has moved to the confirmation since.
    place();
    focused_ = false;
    presentWindow(*panel_, {});
}

void MenuBarItem::toggle() {
    const bool sameClick =
        sinceHidden_.isValid() && !sinceHidden_.hasExpired(sameClickMilliseconds);
    if (besideIcon() && panel_->isVisible()) {
        // GNOME's AppIndicator activates the icon at each click of a double click.
        const int doubleClick = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (sinceShown_.hasExpired(doubleClick)) {
            hidePanel();
        }
    } else if (!sameClick) {
        showPanelBesideIcon();
    }
}

void MenuBarItem::place() {
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        panel_->move(panelPosition(anchor_, panel_->size(), screen->availableGeometry()));
    }
}

void MenuBarItem::focusMoved(QWindow* now) {
    if (!besideIcon() || !panel_->isVisible()) {
        return;
    }
    const QWindow* panel = panel_->windowHandle();
    if (now == panel) {
        focused_ = true;
    } else if (focused_ && (now == nullptr || now->transientParent() != panel)) {
        // What a click outside is to X11's popup: the focus left the panel, and not for a window
        // the panel opened (the Claude Code confirmation).
        hidePanel();
    }
}

bool MenuBarItem::besideIcon() const {
    return panel_ && panel_->windowType() == (popupFlags_ & Qt::WindowType_Mask);
}

bool MenuBarItem::secondClickOnIcon() const {
    const int doubleClick = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const QRect icon = icon_->geometry();
    return !sinceShown_.hasExpired(doubleClick) &&
           QGuiApplication::mouseButtons().testFlag(Qt::LeftButton) && icon.isValid() &&
           icon.contains(QCursor::pos());
}

bool MenuBarItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_.get() && besideIcon()) {
        if (event->type() == QEvent::Close && panel_->windowType() == Qt::Popup &&
            secondClickOnIcon()) {
            // The popup grabs the pointer, so the second click of a double click on an XEmbed
            // tray's icon comes to it as a click outside, which would close it.
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::Hide) {
            sinceHidden_.start();
        } else if (event->type() == QEvent::Resize && panel_->isVisible()) {
            place();  // the content grew or shrank: stay beside the icon
        } else if (event->type() == QEvent::KeyPress && panel_->windowType() != Qt::Popup &&
                   static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            hidePanel();  // as Qt closes a popup
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brindlex
