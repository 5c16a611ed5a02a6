#include <brindlex/ui/window_registry.hpp>

#include <QEvent>
#include <QTimer>

#include "centre_on_screen.hpp"

namespace brindlex {

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

// The windows go before the registry's own QObject part, while their event filter still exists.
WindowRegistry::~WindowRegistry() {
    entries_.clear();
}

void WindowRegistry::add(std::string id, Scene scene) {
    entries_[std::move(id)].scene = std::move(scene);
}

bool WindowRegistry::has(std::string_view id) const {
    return entries_.find(id) != entries_.end();
}

QWidget* WindowRegistry::open(std::string_view id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        return nullptr;
    }
    auto& [scene, window] = it->second;
    if (!window) {
        window = scene.make();
        // The registry owns its windows and destroys them after a close: one that would also
        // delete itself then would be freed twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle(scene.title);
        window->installEventFilter(this);
        if (scene.defaultSize) {
            window->resize(*scene.defaultSize);
        } else {
            window->adjustSize();
        }
        centreOnScreen(*window);
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window.get();
}

void WindowRegistry::close(std::string_view id) {
    if (QWidget* shown = window(id)) {
        shown->close();
    }
}

QWidget* WindowRegistry::window(std::string_view id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.window.get();
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide) {
        // Hidden by a close, not by minimising: destroyed once the close has run its course.
        QTimer::singleShot(0, this, [this, watched] {
            for (auto& [id, entry] : entries_) {
                if (entry.window.get() == watched && entry.window->isHidden()) {
                    entry.window.reset();
                }
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brindlex
