/*
 * Asks the compositor, over Qt's own Wayland connection, to leave each Qt::Tool window out of the
 * taskbar and, where the bound version allows, the switcher. install() binds the shell on a
 * private queue and puts an event filter on the application; from then on an expose marks the
 * window's current surface, and a hide or the window's end drops the mark. The map of marks ties
 * these together, with one entry for a window.
 */
#include <brindlex/plasma-shell/plasma_tool_windows.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <qpa/qplatformnativeinterface.h>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <wayland-client.h>

#include "plasma-shell-client.h"

namespace brindlex {

namespace {

// set_skip_switcher came with version 5; set_skip_taskbar with 2.
constexpr std::uint32_t wantedVersion = 5;
constexpr std::uint32_t skipTaskbarVersion = 2;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    // Binds the first fitting offer at the lower of the two versions: an offer of 8 is bound as 5,
    // one of 3 as 3, and one of 1 is passed over.
    auto** shell = static_cast<org_kde_plasma_shell**>(data);
    if (*shell == nullptr && std::strcmp(interface, org_kde_plasma_shell_interface.name) == 0 &&
        version >= skipTaskbarVersion) {
        *shell = static_cast<org_kde_plasma_shell*>(wl_registry_bind(
            registry, name, &org_kde_plasma_shell_interface, std::min(version, wantedVersion)));
    }
}

// libwayland aborts on an event whose handler is null, so this one must exist though it has
// nothing to do.
void globalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{.global = global, .global_remove = globalRemoved};

wl_display* qtDisplay() {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return nullptr;
    }
    return static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
}

}  // namespace

std::unique_ptr<PlasmaToolWindows> PlasmaToolWindows::install() {
    wl_display* display = qtDisplay();
    if (display == nullptr) {
        return nullptr;
    }
    // A queue of our own, so that asking the compositor's globals dispatches none of Qt's events.
    wl_event_queue* queue = wl_display_create_queue(display);
    // The wrapper puts the registry on the queue from its creation; moved there afterwards, its
    // first events could already have gone to Qt's queue.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    org_kde_plasma_shell* shell = nullptr;
    wl_registry_add_listener(registry, &registryListener, &shell);
    // Blocks until the compositor has handled the registry request, by when the listener has seen
    // the globals it announced and shell is set or still null.
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    if (shell == nullptr) {
        wl_event_queue_destroy(queue);
        return nullptr;
    }
    std::unique_ptr<PlasmaToolWindows> windows(new PlasmaToolWindows(queue, shell));
    qGuiApp->installEventFilter(windows.get());
    return windows;
}

PlasmaToolWindows::PlasmaToolWindows(wl_event_queue* queue, org_kde_plasma_shell* shell)
    : queue_(queue), shell_(shell) {}

PlasmaToolWindows::~PlasmaToolWindows() {
    for (auto& [window, marked] : marked_) {
        unmark(marked);
    }
    org_kde_plasma_shell_destroy(shell_);
    // Events the compositor sent to these objects wait on the queue, never dispatched.
    wl_event_queue_destroy(queue_);
}

bool PlasmaToolWindows::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWindowType()) {
        return false;
    }
    auto* window = static_cast<QWindow*>(watched);
    if (event->type() == QEvent::Expose && window->type() == Qt::Tool && window->isVisible()) {
        keepOutOfLists(*window);
    } else if (event->type() == QEvent::Hide) {
        // Qt lets the window's surface go when it hides, and makes another when it shows again.
        if (const auto it = marked_.find(window); it != marked_.end()) {
            // The entry stays with an empty mark, so the next expose marks the new surface without
            // connecting to destroyed a second time.
            unmark(it->second);
        }
    }
    return false;
}

void PlasmaToolWindows::keepOutOfLists(QWindow& window) {
    auto* surface = static_cast<wl_surface*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", &window));
    if (surface == nullptr) {
        return;
    }
    auto it = marked_.find(&window);
    if (it == marked_.end()) {
        it = marked_.emplace(&window, Marked{}).first;
        // By this signal only the QObject part of the window is left, so its address serves as a
        // key and nothing more.
        connect(&window, &QObject::destroyed, this, [this, &window] {
            if (const auto gone = marked_.find(&window); gone != marked_.end()) {
                unmark(gone->second);
                marked_.erase(gone);
            }
        });
    }
    Marked& marked = it->second;
    if (surface == marked.surface) {
        return;
    }
    unmark(marked);
    marked = {surface, org_kde_plasma_shell_get_surface(shell_, surface)};
    org_kde_plasma_surface_set_skip_taskbar(marked.plasma, 1);
    // A shell bound at versions 2 to 4 lacks this request, and sending it would be a protocol
    // error, which ends the connection Qt draws through.
    if (org_kde_plasma_shell_get_version(shell_) >=
        ORG_KDE_PLASMA_SURFACE_SET_SKIP_SWITCHER_SINCE_VERSION) {
        org_kde_plasma_surface_set_skip_switcher(marked.plasma, 1);
    }
    wl_display_flush(qtDisplay());
}

// Leaves the mark empty, so that a hide followed by the window's end destroys the object only
// once.
void PlasmaToolWindows::unmark(Marked& marked) {
    if (marked.plasma != nullptr) {
        org_kde_plasma_surface_destroy(marked.plasma);
    }
    marked = {};
}

}  // namespace brindlex
