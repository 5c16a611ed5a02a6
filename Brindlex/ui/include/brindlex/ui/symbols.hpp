#pragma once

#include <QColor>
#include <QIcon>

namespace brindlex {

// The small pictures the views put beside their texts, drawn by the app itself as outlines in
// the colour of the text they stand by, sharp at every size.
enum class Symbol {
    squareGrid3x3,        // "Edit Phone Layout…"
    appBadge,             // "App Launcher…"
    qrcode,               // "Pair New Phone…"
    iphone,               // a paired phone's row
    checkmarkCircleFill,  // a phone has paired
};

QIcon symbolIcon(Symbol symbol, const QColor& colour);

// The app's picture in the desktop's tray ("MenuBarIcon"): a phone with a terminal prompt, light
// with a dark edge so that it reads on light and dark panels alike.
QIcon menuBarIcon();

}  // namespace brindlex
