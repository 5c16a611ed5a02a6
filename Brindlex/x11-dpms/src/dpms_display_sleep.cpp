/*
 * Each request opens a connection, checks that the server can do DPMS, switches it on if needed
 * and forces the level to off. The result is empty on success and otherwise a sentence giving the
 * reason.
 */
#include <brindlex/x11-dpms/dpms_display_sleep.hpp>

#include <memory>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace brindlex {

DpmsDisplaySleep::DpmsDisplaySleep(std::string displayName)
    : displayName_(std::move(displayName)) {}

std::optional<std::string> DpmsDisplaySleep::sleepDisplays() {
    const std::unique_ptr<Display, int (*)(Display*)> display(
        XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str()), XCloseDisplay);
    if (!display) {
        return "no X display to put to sleep";
    }
    int eventBase = 0;
    int errorBase = 0;
    // Asked before any other call: Xlib writes a line of its own for an extension that is missing.
    if (!DPMSQueryExtension(display.get(), &eventBase, &errorBase) || !DPMSCapable(display.get())) {
        return "the X display has no power management (DPMS)";
    }
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(display.get(), &level, &enabled);
    if (!enabled) {
        DPMSEnable(display.get());
    }
    DPMSForceLevel(display.get(), DPMSModeOff);
    // Waits until the server has handled the requests above, which Xlib may still be buffering,
    // before the connection closes on return.
    XSync(display.get(), False);
    return std::nullopt;
}

}  // namespace brindlex
