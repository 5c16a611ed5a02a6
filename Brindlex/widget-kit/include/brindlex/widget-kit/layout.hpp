#pragma once

#include <QMargins>
#include <QWidget>

namespace brindlex {

// A new row or column laying out `widget`.
template <class Box>
Box* laidOut(QWidget* widget, const QMargins& margins, int spacing) {
    auto* box = new Box(widget);
    box->setContentsMargins(margins);
    box->setSpacing(spacing);
    return box;
}

// A button reached with Tab that takes no focus when clicked, so that a click leaves the keyboard
// where it was (in the editor: on the page, where Delete removes the selected tile).
inline void focusOnTabOnly(QWidget* button) {
    button->setFocusPolicy(Qt::TabFocus);
}

}  // namespace brindlex
