#pragma once

#include <QLayout>
#include <QWidget>

namespace brindlex {

// Makes a window of fixed width exactly as tall as its content at that width. Qt fits a window
// to its content's size hint, which ignores that wrapped text grows taller as it gets narrower;
// call it whenever the layout was asked to change (QEvent::LayoutRequest).
inline void fitHeight(QWidget& window) {
    QLayout* layout = window.layout();
    if (layout == nullptr) {
        return;
    }
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window.width())
                                                   : layout->totalSizeHint().height();
    if (window.minimumHeight() != height || window.maximumHeight() != height) {
        window.setFixedHeight(height);
    }
}

}  // namespace brindlex
