/*
 * Builds a private desktop for tests that run the real app: a virtual X server, a session bus and
 * an unlocked keyring, with a tray or a tray watcher on request. The constructor starts these in
 * order, because environment() passes on the display and bus address found so far, and later
 * programs need both. Tests then start the app in that environment, find its windows, and act on
 * them through xdotool or plain X calls. Waiting is done by polling against a deadline; parts of
 * the desktop that do not come up throw.
 */
#include "test_desktop.hpp"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include <QMap>
#include <QStandardPaths>

#include <X11/Xlib.h>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

const QStringList tools{
    "Xvfb", "trayer", "xdotool", "zbarimg", "dbus-daemon", "dbus-send", "gnome-keyring-daemon"};

QString tool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// A process whose first line of output says it is ready (a display number, a bus address).
TestDesktop::Process startReporting(const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment& environment, QString& line) {
    TestDesktop::Process process(new QProcess);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(tool(program), arguments);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits in turns of at most 100 ms until a whole line is there, since part of a line does not
    // count. A program that has exited ends the wait early instead of using up the ten seconds.
    while (!process->canReadLine() && std::chrono::steady_clock::now() < deadline) {
        if (!process->waitForReadyRead(100) && process->state() == QProcess::NotRunning) {
            break;
        }
    }
    if (!process->canReadLine()) {
        // Throwing destroys `process`, whose deleter stops a program that is still running.
        throw std::runtime_error(program.toStdString() + " did not come up");
    }
    line = QString::fromUtf8(process->readLine()).trimmed();
    return process;
}

// Two random numbers written in hex. The password is not kept, as the keyring lives in this
// desktop's own home folder and is unlocked just once, at its start.
QString randomPassword() {
    std::random_device random;
    return QString::number(random(), 16) + QString::number(random(), 16);
}

}  // namespace

// Lets a test find out beforehand what is not installed, before a start fails on it.
QStringList TestDesktop::missingTools() {
    QStringList missing;
    for (const QString& name : tools) {
        if (tool(name).isEmpty()) {
            missing << name;
        }
    }
    return missing;
}

TestDesktop::TestDesktop() {
    for (const char* folder : {"home", "run"}) {
        std::filesystem::create_directory(folder_.path() / folder);
    }
    // A runtime directory has to be accessible to its owner alone, and programs may refuse one
    // that is not.
    std::filesystem::permissions(folder_.path() / "run", std::filesystem::perms::owner_all);

    // With -displayfd 1, Xvfb picks a free display number itself and prints it once it accepts
    // connections; "99" becomes ":99" below. The option -noreset keeps the server from resetting
    // whenever its last client leaves, as happens between two short xdotool runs.
    xvfb_ = startReporting(
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        QProcessEnvironment::systemEnvironment(), display_);
    display_.prepend(':');

    // Taken now because it already names the display; the bus address can only join it once the
    // daemon has printed one.
    QProcessEnvironment plain = environment();
    bus_ = startReporting("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, plain,
                          busAddress_);

    keyring_.reset(new QProcess);
    keyring_->setProcessEnvironment(environment());
    keyring_->setStandardOutputFile(QProcess::nullDevice());
    keyring_->setStandardErrorFile(QProcess::nullDevice());
    keyring_->start(tool("gnome-keyring-daemon"),
                    {"--foreground", "--unlock", "--components=secrets"});
    // Without an event loop here, QProcess moves only when waited for.
    keyring_->waitForStarted();
    keyring_->write(randomPassword().toUtf8());
    keyring_->waitForBytesWritten();
    // The daemon reads the password from its standard input up to the end, so the channel has to
    // be closed before it can unlock.
    keyring_->closeWriteChannel();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A started process does not yet offer the service, so the bus is asked until the secrets name
    // has an owner. The reply then contains "boolean true".
    while (!run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"})
                .contains("true")) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the keyring did not come up");
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Asks the process to end, and kills it if it is still there after three seconds. The second wait
// collects the killed process before the QProcess is deleted.
void TestDesktop::Stop::operator()(QProcess* process) const {
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    delete process;
}

TestDesktop::~TestDesktop() = default;

// Put together afresh on each call, so the result reflects how far the desktop has come; a copy
// taken earlier does not learn of a bus started later.
QProcessEnvironment TestDesktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(this->home().string());
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder_.path() / "run").string()));
    env.insert("DISPLAY", display_);
    // Without this, a program that prefers Wayland could open its windows in the session of
    // whoever runs the tests.
    env.remove("WAYLAND_DISPLAY");
    // What the tests' own launcher gave them is no start of the app's.
    env.remove("XDG_ACTIVATION_TOKEN");
    env.remove("DESKTOP_STARTUP_ID");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Empty until the bus has reported its address during construction.
    if (!busAddress_.isEmpty()) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    }
    // No Avahi: the app's Bonjour advertisement would reach the network beyond this machine.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("NO_AT_BRIDGE", "1");
    // Qt's X11 code leaves a block of libdbus behind at exit, which LeakSanitizer would report
    // in a sanitized build.
    env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + ":suppressions=" +
                                   BRINDLEX_LSAN_SUPPRESSIONS + ":print_suppressions=0");
    return env;
}

void TestDesktop::startTray() {
    tray_.reset(new QProcess);
    tray_->setProcessEnvironment(environment());
    tray_->setStandardOutputFile(QProcess::nullDevice());
    tray_->setStandardErrorFile(QProcess::nullDevice());
    tray_->start(tool("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                  "--SetDockType", "true", "--transparent", "false"});
    tray_->waitForStarted();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // xdotool prints the ids of the matching windows, so empty output means that the tray is not
    // visible yet.
    while (run("xdotool", {"search", "--onlyvisible", "--class", "trayer"}).isEmpty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("trayer did not come up");
        }
        std::this_thread::sleep_for(20ms);
    }
}

TestDesktop::Process TestDesktop::startStatusNotifierWatcher() const {
    QString ready;
    auto watcher = startReporting(BRINDLEX_TRAY_WATCHER_PATH, {}, environment(), ready);
    // The first line has to match exactly. Anything else throws, and the watcher is stopped as the
    // local pointer goes.
    if (ready != R"({"ready":true})") {
        throw std::runtime_error("the tray watcher did not take its name: " + ready.toStdString());
    }
    return watcher;
}

TestDesktop::Process TestDesktop::startApp(const QProcessEnvironment& launcher) const {
    Process app(new QProcess);
    QProcessEnvironment variables = environment();
    // Inserted last, so the launcher's variables win over the desktop's. A test can in this way
    // give the app a startup id that environment() has removed.
    variables.insert(launcher);
    app->setProcessEnvironment(variables);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(BRINDLEX_APP_PATH, {});
    // Waits only for the process to start. Its window comes later, which is what waitForWindow()
    // is for.
    app->waitForStarted();
    return app;
}

// Blocks until the tool ends, for ten seconds at most. A tool that fails to start gives empty
// output and no exception, which the polling loops take as "not yet".
QByteArray TestDesktop::run(const QString& name, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tool(name), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

std::vector<TestDesktop::Window> TestDesktop::appWindows() const {
    std::vector<Window> windows;
    // The anchored pattern keeps out windows whose class merely contains the name.
    const auto ids =
        QString::fromUtf8(run("xdotool", {"search", "--onlyvisible", "--class", "^brindlex$"}))
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        Window window{id, QString::fromUtf8(run("xdotool", {"getwindowname", id})).trimmed(), {}};
        // Lines such as "X=1257".
        QMap<QString, int> values;
        const QString shell =
            QString::fromUtf8(run("xdotool", {"getwindowgeometry", "--shell", id}));
        for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
            values.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        }
        // A key missing from the output reads as 0, so a window that vanished after the search
        // gets an empty rectangle.
        window.geometry = QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
        windows.push_back(window);
    }
    return windows;
}

// Looks at least once, even with a limit of zero. The result is a snapshot: if the window moves
// later, its geometry here does not follow.
std::optional<TestDesktop::Window> TestDesktop::waitForWindow(
    const std::function<bool(const Window&)>& matches, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const Window& window : appWindows()) {
            if (matches(window)) {
                return window;
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void TestDesktop::click(QPoint point) const {
    run("xdotool",
        {"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

// The clicks come 80 ms apart, well within the usual double-click interval.
void TestDesktop::doubleClick(QPoint point) const {
    run("xdotool", {"mousemove", QString::number(point.x()), QString::number(point.y()), "click",
                    "--repeat", "2", "--delay", "80", "1"});
}

void TestDesktop::movePointer(QPoint point) const {
    run("xdotool", {"mousemove", QString::number(point.x()), QString::number(point.y())});
}

// Sends the request that a window manager sends for its close box, so the app handles it as a
// normal close and can decide for itself what to do.
void TestDesktop::close(const Window& window) const {
    Display* display = XOpenDisplay(display_.toLatin1().constData());
    if (display == nullptr) {
        throw std::runtime_error("the test cannot open its own display");
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    // xdotool prints window ids in decimal, which is what toULong() reads by default.
    event.xclient.window = window.id.toULong();
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes the event
}

std::vector<int> TestDesktop::buttonsDown() const {
    Display* display = XOpenDisplay(display_.toLatin1().constData());
    if (display == nullptr) {
        throw std::runtime_error("the test cannot open its own display");
    }
    ::Window root = 0;
    ::Window child = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    // Only the button mask matters, so the root and window coordinates share the same two
    // variables.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &x, &y, &mask);
    XCloseDisplay(display);
    std::vector<int> down;
    // Entry 0 belongs to button 1, hence the button - 1 below. With buttons 1 and 3 held the mask
    // contains 256 + 1024, and the result is {1, 3}.
    const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask};
    for (int button = 1; button <= 3; ++button) {
        if ((mask & masks[button - 1]) != 0) {
            down.push_back(button);
        }
    }
    return down;
}

// Takes xdotool's notation, such as "ctrl+a", and the keys go to whatever has the focus.
void TestDesktop::key(const QString& keys) const {
    run("xdotool", {"key", keys});
}

QString TestDesktop::screenshotPath(const QString& name) const {
    const auto folder = std::filesystem::path(VESK_TEST_OUTPUT_DIR) / "ui";
    std::filesystem::create_directories(folder);
    return QString::fromStdString((folder / (name.toStdString() + ".png")).string());
}

// The picture is taken by a child process in this desktop's environment, so it shows the virtual
// screen whichever display the test itself uses. If no readable file is there, the image is null.
QImage TestDesktop::screenshot(const QString& name) const {
    const QString path = screenshotPath(name);
    QProcess grab;
    grab.setProcessEnvironment(environment());
    grab.setStandardErrorFile(QProcess::nullDevice());
    grab.start(BRINDLEX_SCREEN_GRAB_PATH, {path});
    grab.waitForFinished(10000);
    return QImage(path);
}

}  // namespace brindlex
