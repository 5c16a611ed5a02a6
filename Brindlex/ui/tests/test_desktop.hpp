#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <brindlex/testing/helpers.hpp>

namespace brindlex {

// A private desktop for the app under test, as a person's would be: an X server (Xvfb) on a
// display it picked itself, a D-Bus session with an unlocked keyring of its own, temporary home
// and runtime folders, and on request a tray host (trayer, an XEmbed tray at the top right).
// Everything it started stops with it. Looks at the screen the way a person does: the visible
// windows, clicks and keys (xdotool), and screenshots.
class TestDesktop {
  public:
    // A process of the desktop's, ended (SIGTERM, then SIGKILL) when it goes.
    struct Stop {
        void operator()(QProcess* process) const;
    };
    using Process = std::unique_ptr<QProcess, Stop>;

    struct Window {
        QString id;  // the X window's, as xdotool writes it
        QString name;
        QRect geometry;  // on the screen
    };

    // The tools it needs that are not installed; empty when all are.
    static QStringList missingTools();

    // Throws std::runtime_error when something does not come up.
    TestDesktop();
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    void startTray();
    // A D-Bus tray host's watcher of the tests' own (brindlex-tray-watcher) on this desktop's
    // bus, once it holds its name: it prints a line of JSON for each item that registers, and
    // clicks the last one at "activate X Y" on its input.
    Process startStatusNotifierWatcher() const;
    QRect screen() const { return {0, 0, 1280, 800}; }
    // The app's home folder; its settings are under .config.
    std::filesystem::path home() const { return folder_.path() / "home"; }

    // The app's program from its bundle, with this desktop's display, bus and folders, and the
    // variables of `launcher` (a launcher's startup id, say) on top.
    Process startApp(const QProcessEnvironment& launcher = {}) const;
    QString display() const { return display_; }
    // The session bus of the desktop, where a test's own stand-in of a desktop service goes.
    QString busAddress() const { return busAddress_; }
    // The pointer's buttons down on the X server now, by X's numbers.
    std::vector<int> buttonsDown() const;

    // The visible windows of the app (X class "brindlex").
    std::vector<Window> appWindows() const;
    // Waits for the first visible window of the app that `matches`.
    std::optional<Window> waitForWindow(
        const std::function<bool(const Window&)>& matches,
        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    void click(QPoint point) const;
    // Two clicks at `point`, well within the double-click interval.
    void doubleClick(QPoint point) const;
    void movePointer(QPoint point) const;
    // Asks the window to close, as a window manager's close box does (WM_DELETE_WINDOW).
    void close(const Window& window) const;
    // Keys as xdotool names them, for example "ctrl+q".
    void key(const QString& keys) const;
    // The whole screen, also saved as <name>.png in the tests' output folder.
    QImage screenshot(const QString& name) const;
    QString screenshotPath(const QString& name) const;

  private:
    // Runs a tool of the desktop to its end; gives what it printed.
    QByteArray run(const QString& tool, const QStringList& arguments) const;
    QProcessEnvironment environment() const;

    testing::TemporaryFolder folder_;
    QString display_;
    QString busAddress_;
    // In the order they start; they end in the reverse order, also when the start fails half way.
    Process xvfb_;
    Process bus_;
    Process keyring_;
    Process tray_;
};

}  // namespace brindlex
