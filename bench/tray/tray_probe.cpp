// What bench/tray/run.sh cannot see by polling with xdotool: the moments between a tray program's
// exec and its icon drawn in an XEmbed tray, and between a click on the icon and its panel drawn.
// It watches the X server's structure events and reads the windows' pixels every millisecond.
//
//   brindlex-tray-probe start PROGRAM   starts PROGRAM and waits for its icon in the tray; prints
//                                       "pid PID docked MS painted MS body MS": from exec to the
//                                       icon mapped in the tray, from there to the icon drawn
//                                       there, and from exec to the first
//                                       mapping of the program's Frameworks/libbrindlex-app.so
//                                       (-1 when it has none by then); the program runs on
//   brindlex-tray-probe click PID       clicks the icon of the running process PID; prints
//                                       "mapped MS painted MS": from the click to its panel (a
//                                       new window of PID at least 200 pixels wide) mapped, and
//                                       to the panel drawn
//
// Drawn: the icon shows a dark pixel; the panel shows more than two colours, as no backdrop of
// Xvfb's does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<unsigned long> windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

struct Tree {
    Window parent = None;
    std::vector<Window> children;
};

Tree treeAt(Display* display, Window window) {
    Tree tree;
    Window root = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &tree.parent, &children, &count) == 0) {
        return {};
    }
    tree.children.assign(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    return tree;
}

// The window's pixels as the screen shows them, or none while it is not viewable.
XImage* grab(Display* display, Window window, XWindowAttributes& attributes) {
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) {
        return nullptr;
    }
    return XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                     static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
}

// Whether a pixel is dark: both icons have some (the app's outline, the anchor's cyan), and the
// tray's background, which an icon shows until it is drawn, is a light grey.
bool showsDark(XImage* image) {
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // The red byte of a 24-bit TrueColor pixel, as Xvfb's screen has.
            if (((XGetPixel(image, x, y) >> 16) & 0xff) < 0x40) {
                return true;
            }
        }
    }
    return false;
}

std::size_t colours(XImage* image) {
    std::set<unsigned long> seen;
    for (int y = 0; y < image->height; y += 2) {
        for (int x = 0; x < image->width; x += 2) {
            seen.insert(XGetPixel(image, x, y));
        }
    }
    return seen.size();
}

bool mapsBody(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libbrindlex-app.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits up to a millisecond for the server's next event; whether one came.
bool nextEvent(Display* display, XEvent& event) {
    if (XPending(display) == 0) {
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, 1);
        if (XPending(display) == 0) {
            return false;
        }
    }
    XNextEvent(display, &event);
    return true;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // windows come and go under the probe
}

int probeStart(Display* display, char** command) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    pid_t pid = 0;
    const auto exec = Clock::now();
    // Its output goes nowhere: a caller that reads the probe's would wait for the program's end.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, command[0], &quiet, nullptr, command, environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::perror("brindlex-tray-probe: cannot start the program");
        return 1;
    }
    std::set<Window> watched;
    Window icon = None;
    double docked = -1;
    double painted = -1;
    double body = -1;
    // Only the app has a body to load, beside its program.
    const bool hasBody = std::filesystem::exists(std::filesystem::path(command[0]).parent_path() /
                                                 "../Frameworks/libbrindlex-app.so");
    while (millisecondsSince(exec) < 20000) {
        XEvent event;
        while (nextEvent(display, event)) {
            if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
                XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
                watched.insert(event.xcreatewindow.window);
            } else if (event.type == MapNotify && icon == None &&
                       watched.contains(event.xmap.window) &&
                       treeAt(display, event.xmap.window).parent != root &&
                       windowPid(display, event.xmap.window) == static_cast<unsigned long>(pid)) {
                icon = event.xmap.window;
                docked = millisecondsSince(exec);
            }
        }
        // The icon first: seen in the same turn, the body's load came after its drawing.
        if (icon != None && painted < 0) {
            XWindowAttributes attributes;
            if (XImage* image = grab(display, icon, attributes)) {
                if (showsDark(image)) {
                    painted = millisecondsSince(exec);
                }
                XDestroyImage(image);
            }
        }
        if (body < 0 && mapsBody(pid)) {
            body = millisecondsSince(exec);
        }
        if (painted >= 0 && (body >= 0 || !hasBody || millisecondsSince(exec) - painted > 5000)) {
            std::printf("pid %d docked %.1f painted %.1f body %.1f\n", pid, docked,
                        painted - docked, body);
            return 0;
        }
    }
    std::fprintf(stderr, "brindlex-tray-probe: no icon drawn within 20 s\n");
    std::printf("pid %d\n", pid);
    return 1;
}

// The icon window of the process: a small viewable window of its inside another's.
Window findIcon(Display* display, Window under, unsigned long pid) {
    const Window root = DefaultRootWindow(display);
    for (const Window child : treeAt(display, under).children) {
        XWindowAttributes attributes;
        if (under != root && windowPid(display, child) == pid &&
            XGetWindowAttributes(display, child, &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width <= 64) {
            return child;
        }
        if (const Window found = findIcon(display, child, pid); found != None) {
            return found;
        }
    }
    return None;
}

int probeClick(Display* display, unsigned long pid) {
    const Window root = DefaultRootWindow(display);
    const Window icon = findIcon(display, root, pid);
    if (icon == None) {
        std::fprintf(stderr, "brindlex-tray-probe: process %lu has no icon in the tray\n", pid);
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, icon, &attributes);
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display, icon, root, attributes.width / 2, attributes.height / 2, &x, &y,
                          &child);
    XSelectInput(display, root, SubstructureNotifyMask);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    const auto click = Clock::now();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    Window panel = None;
    double mapped = -1;
    while (millisecondsSince(click) < 20000) {
        XEvent event;
        while (nextEvent(display, event)) {
            XWindowAttributes shown;
            if (event.type == MapNotify && panel == None &&
                windowPid(display, event.xmap.window) == pid &&
                XGetWindowAttributes(display, event.xmap.window, &shown) != 0 &&
                shown.width >= 200) {
                panel = event.xmap.window;
                mapped = millisecondsSince(click);
            }
        }
        if (panel == None) {
            continue;
        }
        XImage* image = grab(display, panel, attributes);
        if (image == nullptr) {
            continue;
        }
        const bool drawn = colours(image) > 2;
        XDestroyImage(image);
        if (drawn) {
            std::printf("mapped %.1f painted %.1f\n", mapped, millisecondsSince(click));
            return 0;
        }
    }
    std::fprintf(stderr, "brindlex-tray-probe: no panel drawn within 20 s of the click\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "click") != 0)) {
        std::fprintf(stderr, "usage: brindlex-tray-probe start PROGRAM | click PID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "brindlex-tray-probe: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const int status = std::strcmp(argv[1], "start") == 0
                           ? probeStart(display, argv + 2)
                           : probeClick(display, std::stoul(argv[2]));
    XCloseDisplay(display);
    return status;
}
