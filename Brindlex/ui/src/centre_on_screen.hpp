#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace brindlex {

// The screen under the pointer, else the primary one; none without a screen.
inline QScreen* screenUnderPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Moves a window to the middle of the free area of the screen under the pointer.
inline void centreOnScreen(QWidget& window) {
    QScreen* screen = screenUnderPointer();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace brindlex
