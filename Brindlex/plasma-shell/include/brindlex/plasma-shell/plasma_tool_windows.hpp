#pragma once

#include <map>
#include <memory>

#include <QObject>

struct org_kde_plasma_shell;
struct org_kde_plasma_surface;
struct wl_event_queue;
struct wl_surface;

class QWindow;

namespace brindlex {

// Keeps the app's tool windows (Qt::Tool: the panel opened from the tray) out of KDE Plasma's task
// manager and window switcher on its Wayland session, as an X11 window manager keeps a tool window
// out of its own accord: KWin learns it only through its org_kde_plasma_shell protocol. Watches
// the application's windows as they show; every other desktop ignores it.
class PlasmaToolWindows final : public QObject {
  public:
    // Null unless the app runs on Wayland under a compositor that offers the protocol (KWin).
    static std::unique_ptr<PlasmaToolWindows> install();

    ~PlasmaToolWindows() override;
    PlasmaToolWindows(const PlasmaToolWindows&) = delete;
    PlasmaToolWindows& operator=(const PlasmaToolWindows&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PlasmaToolWindows(wl_event_queue* queue, org_kde_plasma_shell* shell);

    // A tool window's Wayland surface as KWin's shell knows it; Qt makes a new surface each time
    // the window shows again.
    struct Marked {
        wl_surface* surface = nullptr;
        org_kde_plasma_surface* plasma = nullptr;
    };

    void keepOutOfLists(QWindow& window);
    static void unmark(Marked& marked);

    wl_event_queue* queue_;
    org_kde_plasma_shell* shell_;
    std::map<QWindow*, Marked> marked_;
};

}  // namespace brindlex
