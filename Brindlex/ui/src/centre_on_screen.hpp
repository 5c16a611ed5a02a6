#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace brindlex {

// Moves a window to the middle of the free area of the screen under the pointer.
inline void centreOnScreen(QWidget& window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace brindlex
