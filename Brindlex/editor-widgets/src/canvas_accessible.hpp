#pragma once

#include <QAccessibleInterface>
#include <QObject>
#include <QString>

namespace brindlex {

// What assistive technology sees of the page canvas: a pane whose children are the elements it
// paints (the tiles, then the selected tile's remove button and resize handle), each a button with
// its name, tool tip, place and selection. For QAccessible::installFactory: an interface for a
// PhoneCanvas, none for anything else.
QAccessibleInterface* canvasAccessible(const QString& className, QObject* object);

}  // namespace brindlex
