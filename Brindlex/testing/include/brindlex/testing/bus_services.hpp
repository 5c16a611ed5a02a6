#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <brindlex/runtime/subprocess.hpp>

namespace brindlex::testing {

// A service that the bus starts the first time its name is called, as a desktop's are: the
// program and its arguments.
struct ActivatableService {
    std::string name;
    std::vector<std::string> command;
};

// A D-Bus session bus of the test's own (dbus-daemon with the session configuration), which
// starts the `activatable` services and no others.
class PrivateSessionBus {
  public:
    static std::optional<std::string> missing();

    // Throws when the daemon gives no address within 10 s.
    explicit PrivateSessionBus(const std::vector<ActivatableService>& activatable = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // As DBUS_SESSION_BUS_ADDRESS takes it.
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path folder_;  // of its own: the daemon's configuration and socket
    std::optional<Subprocess> daemon_;
    std::string address_;
};

// A service of the test's own on a bus (a PrivateSessionBus), on a connection of its own under
// its well-known name, recording what it is asked as lines of text. It answers on the thread that
// made it while that thread serves Qt's events.
class BusService : public QObject {
    Q_OBJECT

  public:
    // What it was called with so far, one line per call; taken, so the next call starts afresh.
    std::vector<QString> takeCalls();
    // Called with each line as it is recorded.
    std::function<void(const QString&)> onCall;

  protected:
    BusService(const std::string& address, const QString& name);
    ~BusService() override;

    void record(const QString& line);
    void registerObject(const QString& path, QObject* object, const QString& interface);

    QDBusConnection bus_;

  private:
    std::vector<QString> calls_;
};

// The desktop portal's remote-desktop interface ("org.freedesktop.portal.Desktop"), each step
// answered through its Request object's Response: Start with the answer the test set (0 granted,
// 1 refused by the user, 2 failed), with a new restore token "token-<n>" when granted by a portal
// of version 2 or later (version 1 knows no restore tokens); or, once `holdStart`, not until the
// test answers the dialog that Start shows. Records "CreateSession",
// "SelectDevices types=<u> persist=<u> restore=<token or ->", "Start", "Close" (the session's),
// "Request.Close" (a Request's, which takes its dialog away), and the notifications, for example
// "NotifyPointerMotion 10 -5" and "NotifyKeyboardKeysym 97 1".
class RemoteDesktopPortal final : public BusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)

  public:
    explicit RemoteDesktopPortal(const std::string& address);

    uint version() const { return version_; }
    void setVersion(uint version) { version_ = version; }
    void setStartAnswer(unsigned answer) { startAnswer_ = answer; }
    // As a real portal that hands each call to a thread of its own: notifications are answered
    // (and recorded, as the desktop receives them) only after `delay`, those that came meanwhile
    // newest first. A client that sends the next only after the last one's reply keeps its order.
    void answerLateAndOutOfTurn(std::chrono::milliseconds delay);
    // Ends the open session, as the desktop does when the user withdraws the grant.
    void closeSession();
    // From now on Start shows a dialog that stays until `answerDialogs` or its Request is closed.
    void holdStart() { holdStart_ = true; }
    // How many of Start's dialogs are on screen.
    int dialogsShown() const { return static_cast<int>(dialogs_.size()); }
    // The user answers every dialog on screen with `answer`.
    void answerDialogs(unsigned answer);
    // Called by a Request object.
    void requestClosed(const QString& path);
    bool sessionOpen() const { return !session_.isEmpty(); }
    // Called by the session object.
    void sessionClosedByClient();
    // Returns once the portal has handled every call that `client` sent before, serving Qt's
    // events meanwhile.
    void awaitCallsFrom(const QDBusConnection& client);

  public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message);
    QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options,
                                  const QDBusMessage& message);
    QDBusObjectPath Start(const QDBusObjectPath& session, const QString& parentWindow,
                          const QVariantMap& options, const QDBusMessage& message);
    void NotifyPointerMotion(const QDBusObjectPath& session, const QVariantMap& options, double dx,
                             double dy, const QDBusMessage& message);
    void NotifyPointerButton(const QDBusObjectPath& session, const QVariantMap& options, int button,
                             uint state, const QDBusMessage& message);
    void NotifyPointerAxis(const QDBusObjectPath& session, const QVariantMap& options, double dx,
                           double dy, const QDBusMessage& message);
    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap& options,
                              int keysym, uint state, const QDBusMessage& message);
    // Not the portal's: what awaitCallsFrom calls, answered in turn after the calls before it.
    void Sync() {}

  private:
    // The Request's path for the caller's handle token; its Response is sent after the reply.
    QDBusObjectPath answerLater(const QDBusMessage& message, const QVariantMap& options,
                                unsigned response, QVariantMap results);
    void notified(const QDBusObjectPath& session, const QString& line, const QDBusMessage& message);
    void answerHeld();

    uint version_ = 2;
    unsigned startAnswer_ = 0;
    bool holdStart_ = false;
    // Start's dialogs on screen: each Request's path, with its object.
    std::vector<std::pair<QString, QObject*>> dialogs_;
    std::optional<std::chrono::milliseconds> lateBy_;
    // Notifications not answered yet, as they came, with what they record.
    std::vector<std::pair<QDBusMessage, QString>> held_;
    int tokens_ = 0;
    QString session_;
    QObject* sessionObject_ = nullptr;
};

// The screen saver's interface ("org.freedesktop.ScreenSaver"): records "SetActive true". Not
// `implemented`, it answers SetActive with an error, as GNOME's proxy of it does.
class ScreenSaverService final : public BusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

  public:
    explicit ScreenSaverService(const std::string& address, bool implemented = true);

  public slots:
    bool SetActive(bool active, const QDBusMessage& message);

  private:
    bool implemented_;
};

// GNOME Shell's screen saver ("org.gnome.ScreenSaver"): records "SetActive true".
class GnomeScreenSaverService final : public BusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.ScreenSaver")

  public:
    explicit GnomeScreenSaverService(const std::string& address);

  public slots:
    void SetActive(bool active);
};

// Mutter's display configuration ("org.gnome.Mutter.DisplayConfig"), with only its power-save
// mode: records "PowerSaveMode <n>" for each value set.
class DisplayConfigService final : public BusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.DisplayConfig")
    Q_PROPERTY(int PowerSaveMode READ powerSaveMode WRITE setPowerSaveMode)

  public:
    explicit DisplayConfigService(const std::string& address);

    int powerSaveMode() const { return mode_; }
    void setPowerSaveMode(int mode);

  private:
    int mode_ = 0;
};

// KDE Plasma's global shortcuts (org.kde.kglobalaccel) with the component of its power management,
// /component/org_kde_powerdevil: records "invokeShortcut <name>". With `powerManagement`, the
// name that powerdevil owns while it runs (org.kde.Solid.PowerManagement) is held too.
class PlasmaShortcutsService final : public BusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kglobalaccel.Component")

  public:
    PlasmaShortcutsService(const std::string& address, bool powerManagement);
    ~PlasmaShortcutsService() override;

  public slots:
    void invokeShortcut(const QString& name);

  private:
    QDBusConnection powerManagement_;
};

// Media player names that take every call and never answer, as a player that hangs would:
// "org.mpris.MediaPlayer2.silent<n>" for n from 1 to `count`, all on one connection of their own.
// Counts the calls it was sent.
class SilentPlayers final : public QDBusVirtualObject {
  public:
    SilentPlayers(const std::string& address, int count);
    ~SilentPlayers() override;
    SilentPlayers(const SilentPlayers&) = delete;
    SilentPlayers& operator=(const SilentPlayers&) = delete;

    int calls() const { return calls_.load(); }
    // Announces a change of the Player interface from the names' connection, as a player does.
    void announce();

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override;

  private:
    QDBusConnection bus_;
    std::atomic<int> calls_ = 0;  // counted on the connection's thread
};

}  // namespace brindlex::testing
