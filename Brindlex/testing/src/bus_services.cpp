#include <brindlex/testing/bus_services.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <QDBusError>
#include <QDBusMessage>
#include <QMetaObject>
#include <QTimer>

#include <brindlex/testing/pulse_server.hpp>

#if defined(__SANITIZE_ADDRESS__)
// Qt's D-Bus thread can be left holding a message libdbus queued on a private bus's connection
// when that bus goes away at the end of a test (seen about once in 40 runs under load); the block
// is libdbus's, made and owned below Qt, so it is no fault of the code under test. The desktop
// tests suppress the same through their options file.
extern "C" const char* __lsan_default_suppressions() {
    // The pattern is matched against the frames of a leak's stack, so a leak allocated through
    // this library is left out of the report whichever test caused it.
    return "leak:libdbus-1.so\n";
}
#endif

namespace brindlex::testing {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* dbusDaemonPath = "/usr/bin/dbus-daemon";

// A session bus's configuration less the machine's service folders: a name nobody owns is never
// started from the services installed here (a real desktop portal, a keyring), which would answer
// for the test's own stand-ins, or take seconds to fail. Only a folder of the test's own is.
constexpr const char* busConfiguration =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <keep_umask/>\n"
    "  <listen>unix:dir=@FOLDER@</listen>\n"
    "  <servicedir>@FOLDER@/services</servicedir>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    // The session bus's own limits, far above the daemon's defaults (128 replies waiting per
    // connection, for one), which a test of many players would reach.
    "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
    "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
    "  <limit name=\"max_message_size\">1000000000</limit>\n"
    "  <limit name=\"max_completed_connections\">100000</limit>\n"
    "  <limit name=\"max_incomplete_connections\">10000</limit>\n"
    "  <limit name=\"max_connections_per_user\">100000</limit>\n"
    "  <limit name=\"max_names_per_connection\">50000</limit>\n"
    "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
    "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
    "</busconfig>\n";

// Request and session paths are built by appending to this one, so all of them lie below the
// portal's own object.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The part of a path that stands for the caller: its unique name without ":", "." as "_".
QString senderElement(const QDBusMessage& message) {
    // For example, ":1.42" gives "1_42". The client can work out the same element from its own
    // unique name, and so subscribe to a request's Response before it makes the call.
    return message.service().mid(1).replace('.', '_');
}

// Qt's default is six significant digits without trailing zeros: 10.0 becomes "10", 0.5 stays
// "0.5" and 1234567.0 becomes "1.23457e+06". Expected lines in tests have to be written that way.
QString number(double value) {
    return QString::number(value);
}

// The portal's Session object, which the client closes.
class PortalSession final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

  public:
    // The portal is also the QObject parent, so a session object that is still there when the
    // portal goes is deleted with it and portal_ does not dangle.
    explicit PortalSession(RemoteDesktopPortal& portal) : QObject(&portal), portal_(portal) {}

  public slots:
    void Close() { portal_.sessionClosedByClient(); }

  private:
    RemoteDesktopPortal& portal_;
};

// A Request of the portal's whose answer waits for the user, which the client may close.
class PortalRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

  public:
    // The request keeps its own path because requestClosed finds the waiting dialog by it.
    PortalRequest(RemoteDesktopPortal& portal, QString path)
        : QObject(&portal), portal_(portal), path_(std::move(path)) {}

  public slots:
    // This leads to the deletion of this very object, which requestClosed therefore only
    // schedules.
    void Close() { portal_.requestClosed(path_); }

  private:
    RemoteDesktopPortal& portal_;
    QString path_;
};

}  // namespace

std::optional<std::string> PrivateSessionBus::missing() {
    return missingTools({{dbusDaemonPath, "dbus-daemon"}});
}

// Returns only once the daemon has printed its address, so address_ is ready for clients. The
// failure branches after the spawn clean up by themselves, because a destructor does not run for
// an object whose constructor throws.
PrivateSessionBus::PrivateSessionBus(const std::vector<ActivatableService>& activatable) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindlex-bus-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the pattern is a mutable string and holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no folder for the private dbus-daemon");
    }
    folder_ = pattern;
    std::filesystem::create_directory(folder_ / "services");
    for (const ActivatableService& service : activatable) {
        // The command {"/bin/a", "b"} ends up as the line Exec="/bin/a" "b", in a file named after
        // the service.
        std::ofstream file(folder_ / "services" / (service.name + ".service"));
        file << "[D-BUS Service]\nName=" << service.name << "\nExec=";
        for (std::size_t i = 0; i < service.command.size(); ++i) {
            // Between words only: the daemon reads a space at the end as one more, empty, word.
            file << (i > 0 ? " \"" : "\"") << service.command[i] << '"';
        }
        file << '\n';
    }
    std::string configuration = busConfiguration;
    const std::string marker = "@FOLDER@";
    // Each pass replaces the first marker left and searches again from the front, until none
    // remains. The template has two, for the socket's folder and for the services folder.
    for (auto at = configuration.find(marker); at != std::string::npos;
         at = configuration.find(marker)) {
        configuration.replace(at, marker.size(), folder_.string());
    }
    const std::string file = (folder_ / "bus.conf").string();
    // The temporary stream is closed at the end of this statement, so the whole configuration is
    // on disk before the daemon is spawned and reads it.
    std::ofstream(file) << configuration;
    // Without a fork the daemon stays the direct child that stopChild can end. The address goes to
    // descriptor 1, its standard output, which the pipe makes readable below.
    daemon_ = Subprocess::spawn(
        Command{dbusDaemonPath,
                {"--config-file=" + file, "--nofork", "--nopidfile", "--print-address=1"},
                {},
                {}},
        Subprocess::Output::pipe);
    if (!daemon_) {
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("dbus-daemon does not start");
    }
    // The line may arrive in pieces, so they are appended until a newline shows up. Polling for at
    // most 100 ms at a time lets the 10 s deadline be checked even when nothing arrives, and a
    // read of 0 or less, as when the daemon has exited, ends the wait early.
    const auto deadline = SteadyClock::now() + 10s;
    while (address_.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
        pollfd fd{daemon_->output(), POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(daemon_->output(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            address_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The newline and whatever follows it are cut off, as clients need the bare address. An
    // address without a newline counts as incomplete and is treated as a failure.
    if (const auto end = address_.find('\n'); end != std::string::npos) {
        address_.resize(end);
    } else {
        stopChild(daemon_);
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("the private dbus-daemon gives no address");
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    // The daemon ends before its folder is removed, since its socket lies in there. The removal
    // takes an error code so that a failure does not throw out of the destructor.
    stopChild(daemon_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Qt keeps connections in a process-wide table by name, and asking for a known name returns the
// existing connection. The object's address in hexadecimal keeps two services of the same bus name
// apart, for instance on two private buses.
BusService::BusService(const std::string& address, const QString& name)
    : bus_(QDBusConnection::connectToBus(
          QString::fromStdString(address),
          name + QString::number(reinterpret_cast<quintptr>(this), 16))) {
    if (!bus_.isConnected() || !bus_.registerService(name)) {
        throw std::runtime_error("the test's service " + name.toStdString() + " is not on the bus");
    }
}

BusService::~BusService() {
    // Qt's table holds a reference of its own, so without this call the connection would stay
    // open, and the service's name taken, after bus_ is gone.
    QDBusConnection::disconnectFromBus(bus_.name());
}

// Hands over the lines gathered so far and leaves the list empty, so the next call returns only
// what came after this one.
std::vector<QString> BusService::takeCalls() {
    return std::exchange(calls_, {});
}

// The line is stored before the callback runs, so a callback that calls takeCalls finds it there.
void BusService::record(const QString& line) {
    calls_.push_back(line);
    if (onCall) {
        onCall(line);
    }
}

// Slots and properties are exported under the given interface name, but signals are not; the
// services build theirs as messages. Registration fails, and this throws, when the path is already
// taken on this connection.
void BusService::registerObject(const QString& path, QObject* object, const QString& interface) {
    if (!bus_.registerObject(
            path, interface, object,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        throw std::runtime_error("the test's object " + path.toStdString() + " is not on the bus");
    }
}

RemoteDesktopPortal::RemoteDesktopPortal(const std::string& address)
    : BusService(address, QStringLiteral("org.freedesktop.portal.Desktop")) {
    registerObject(portalPath, this, QStringLiteral("org.freedesktop.portal.RemoteDesktop"));
}

// Returns the request's path at once and sends its Response afterwards. With the sender ":1.42"
// and the handle_token "t1", the path ends in "/request/1_42/t1".
QDBusObjectPath RemoteDesktopPortal::answerLater(const QDBusMessage& message,
                                                 const QVariantMap& options, unsigned response,
                                                 QVariantMap results) {
    const QString path = portalPath + "/request/" + senderElement(message) + "/" +
                         options.value("handle_token").toString();
    // Queued, so that the method returns to Qt before the signal is sent; a direct call would send
    // the Response ahead of the reply that names the request. With this as the context object, a
    // pending answer is dropped if the portal is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, path, response, results = std::move(results)] {
            auto signal =
                QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            signal << response << results;
            bus_.send(signal);
        },
        Qt::QueuedConnection);
    return QDBusObjectPath(path);
}

// There is one session at a time: a new one replaces session_, after which calls that carry the
// old path count as being for an unknown session.
QDBusObjectPath RemoteDesktopPortal::CreateSession(const QVariantMap& options,
                                                   const QDBusMessage& message) {
    record("CreateSession");
    session_ = portalPath + "/session/" + senderElement(message) + "/" +
               options.value("session_handle_token").toString();
    // Deleting the object also takes it off the bus. It may have outlived its session, since
    // sessionClosedByClient leaves it in place.
    delete sessionObject_;
    sessionObject_ = new PortalSession(*this);
    registerObject(session_, sessionObject_, QStringLiteral("org.freedesktop.portal.Session"));
    return answerLater(message, options, 0,
                       {{"session_handle", QVariant::fromValue(QDBusObjectPath(session_))}});
}

QDBusObjectPath RemoteDesktopPortal::SelectDevices(const QDBusObjectPath& session,
                                                   const QVariantMap& options,
                                                   const QDBusMessage& message) {
    // The dash makes a missing token visible in the recorded line, as in "SelectDevices types=3
    // persist=2 restore=-".
    const QString restore = options.value("restore_token", QStringLiteral("-")).toString();
    record(QStringLiteral("SelectDevices types=%1 persist=%2 restore=%3")
               .arg(options.value("types").toUInt())
               .arg(options.value("persist_mode").toUInt())
               .arg(restore));
    // In the portal's protocol 0 means success and 2 that the request ended in some other way,
    // which is the answer for a session that is not the current one.
    return answerLater(message, options, session.path() == session_ ? 0 : 2, {});
}

// When starts are held, a call for the current session gets a Request object and no Response until
// answerDialogs is called or the client closes the request. A call for another session is not
// held; it is answered with 2.
QDBusObjectPath RemoteDesktopPortal::Start(const QDBusObjectPath& session,
                                           const QString& /*parentWindow*/,
                                           const QVariantMap& options,
                                           const QDBusMessage& message) {
    record("Start");
    if (holdStart_ && session.path() == session_) {
        const QString path = portalPath + "/request/" + senderElement(message) + "/" +
                             options.value("handle_token").toString();
        auto* request = new PortalRequest(*this, path);
        registerObject(path, request, QStringLiteral("org.freedesktop.portal.Request"));
        dialogs_.emplace_back(path, request);
        return QDBusObjectPath(path);
    }
    QVariantMap results;
    const unsigned answer = session.path() == session_ ? startAnswer_ : 2;
    // Devices and a token go only with a successful answer, and the token only from version 2 of
    // the interface. The counter rises before use, so a count of 0 gives "token-1", and
    // answerDialogs shares it, so the two do not hand out the same token.
    if (answer == 0) {
        results.insert("devices", 3u);
        if (version_ >= 2) {
            results.insert("restore_token", QStringLiteral("token-%1").arg(++tokens_));
        }
    }
    return answerLater(message, options, answer, std::move(results));
}

// Takes effect for notifications that arrive from now on; those before it have already been
// recorded and answered.
void RemoteDesktopPortal::answerLateAndOutOfTurn(std::chrono::milliseconds delay) {
    lateBy_ = delay;
}

// The common path of the Notify methods. A call for another session leaves no line but still gets
// the ordinary empty reply, so the client sees no error. In late mode neither the line nor the
// reply is made here: both wait for answerHeld.
void RemoteDesktopPortal::notified(const QDBusObjectPath& session, const QString& line,
                                   const QDBusMessage& message) {
    if (session.path() != session_) {
        return;
    }
    if (!lateBy_) {
        record(line);
        return;
    }
    // Stops Qt from replying when the slot returns; the reply is created from the kept message
    // later.
    message.setDelayedReply(true);
    // Only the first held call starts the timer, and those that follow share it. With a delay of
    // 50 ms, a call that comes 20 ms after the first waits about 30 ms.
    if (held_.empty()) {
        QTimer::singleShot(*lateBy_, this, &RemoteDesktopPortal::answerHeld);
    }
    held_.emplace_back(message, line);
}

// Goes from the newest call to the oldest: calls held as A, B, C are recorded and answered as C,
// B, A. Each line is recorded before its reply is sent, so it is there by the time the client
// learns of the answer. Emptying the list lets the next call start a new timer.
void RemoteDesktopPortal::answerHeld() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        record(it->second);
        bus_.send(it->first.createReply());
    }
    held_.clear();
}

// A motion of 10 and -2.5 is recorded as "NotifyPointerMotion 10 -2.5".
void RemoteDesktopPortal::NotifyPointerMotion(const QDBusObjectPath& session,
                                              const QVariantMap& /*options*/, double dx, double dy,
                                              const QDBusMessage& message) {
    notified(session, "NotifyPointerMotion " + number(dx) + " " + number(dy), message);
}

void RemoteDesktopPortal::NotifyPointerButton(const QDBusObjectPath& session,
                                              const QVariantMap& /*options*/, int button,
                                              uint state, const QDBusMessage& message) {
    notified(session, QStringLiteral("NotifyPointerButton %1 %2").arg(button).arg(state), message);
}

void RemoteDesktopPortal::NotifyPointerAxis(const QDBusObjectPath& session,
                                            const QVariantMap& /*options*/, double dx, double dy,
                                            const QDBusMessage& message) {
    notified(session, "NotifyPointerAxis " + number(dx) + " " + number(dy), message);
}

void RemoteDesktopPortal::NotifyKeyboardKeysym(const QDBusObjectPath& session,
                                               const QVariantMap& /*options*/, int keysym,
                                               uint state, const QDBusMessage& message) {
    notified(session, QStringLiteral("NotifyKeyboardKeysym %1 %2").arg(keysym).arg(state), message);
}

// Ends the session from the portal's side. The signal and the unregistering need the path, so it
// is cleared last; from then on calls with the old path match nothing, and a second closeSession
// does nothing.
void RemoteDesktopPortal::closeSession() {
    if (session_.isEmpty()) {
        return;
    }
    auto signal = QDBusMessage::createSignal(session_, "org.freedesktop.portal.Session", "Closed");
    signal << QVariantMap();
    bus_.send(signal);
    bus_.unregisterObject(session_);
    session_.clear();
}

// Makes a blocking call on the client's own connection. Messages from one connection to one
// receiver keep their order, so once the reply is back, the client's earlier calls have reached
// the portal. In late mode they may still be held and unrecorded.
void RemoteDesktopPortal::awaitCallsFrom(const QDBusConnection& client) {
    QDBusConnection(client).call(
        QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", portalPath,
                                       "org.freedesktop.portal.RemoteDesktop", "Sync"),
        QDBus::BlockWithGui);
}

// Gives every waiting Start the same answer. The list is emptied before the loop, so a Start that
// arrives later waits for the next call of this method.
void RemoteDesktopPortal::answerDialogs(unsigned answer) {
    for (const auto& [path, request] : std::exchange(dialogs_, {})) {
        bus_.unregisterObject(path);
        request->deleteLater();
        QVariantMap results;
        if (answer == 0) {
            results.insert("devices", 3u);
            if (version_ >= 2) {
                results.insert("restore_token", QStringLiteral("token-%1").arg(++tokens_));
            }
        }
        auto signal =
            QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
        signal << answer << results;
        bus_.send(signal);
    }
}

// Records the call even when the request is no longer waiting. A waiting one is dropped without a
// Response, as the client has given it up.
void RemoteDesktopPortal::requestClosed(const QString& path) {
    record("Request.Close");
    const auto it = std::find_if(dialogs_.begin(), dialogs_.end(),
                                 [&](const auto& dialog) { return dialog.first == path; });
    if (it != dialogs_.end()) {
        bus_.unregisterObject(path);
        // Deferred because the call comes from this object's Close slot, and path refers to its
        // member.
        it->second->deleteLater();
        dialogs_.erase(it);
    }
}

// The session object is left alive, since its Close slot is still running; the next CreateSession
// deletes it, or the portal does as its parent.
void RemoteDesktopPortal::sessionClosedByClient() {
    record("Close");
    bus_.unregisterObject(session_);
    session_.clear();
}

ScreenSaverService::ScreenSaverService(const std::string& address, bool implemented)
    : BusService(address, QStringLiteral("org.freedesktop.ScreenSaver")),
      implemented_(implemented) {
    registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                   QStringLiteral("org.freedesktop.ScreenSaver"));
}

// A call is recorded in both cases. Without an implementation the error is sent by hand, and the
// delayed reply keeps Qt from sending the returned true as a second answer.
bool ScreenSaverService::SetActive(bool active, const QDBusMessage& message) {
    record(active ? "SetActive true" : "SetActive false");
    if (!implemented_) {
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(QDBusError::NotSupported,
                                           QStringLiteral("This method is not implemented")));
    }
    return true;
}

GnomeScreenSaverService::GnomeScreenSaverService(const std::string& address)
    : BusService(address, QStringLiteral("org.gnome.ScreenSaver")) {
    registerObject(QStringLiteral("/org/gnome/ScreenSaver"), this,
                   QStringLiteral("org.gnome.ScreenSaver"));
}

void GnomeScreenSaverService::SetActive(bool active) {
    record(active ? "SetActive true" : "SetActive false");
}

DisplayConfigService::DisplayConfigService(const std::string& address)
    : BusService(address, QStringLiteral("org.gnome.Mutter.DisplayConfig")) {
    registerObject(QStringLiteral("/org/gnome/Mutter/DisplayConfig"), this,
                   QStringLiteral("org.gnome.Mutter.DisplayConfig"));
}

// The mode is stored first, so mode_ already holds the new value when record runs onCall.
void DisplayConfigService::setPowerSaveMode(int mode) {
    mode_ = mode;
    record(QStringLiteral("PowerSaveMode %1").arg(mode));
}

// The connection named "none" is a placeholder that is not connected, which the destructor tests
// for. With power management on, a second connection claims the name but exports no object, so a
// client can see that the name has an owner and nothing more.
PlasmaShortcutsService::PlasmaShortcutsService(const std::string& address, bool powerManagement)
    : BusService(address, QStringLiteral("org.kde.kglobalaccel")),
      powerManagement_(QStringLiteral("none")) {
    registerObject(QStringLiteral("/component/org_kde_powerdevil"), this,
                   QStringLiteral("org.kde.kglobalaccel.Component"));
    if (powerManagement) {
        powerManagement_ = QDBusConnection::connectToBus(
            QString::fromStdString(address),
            QStringLiteral("powerdevil") + QString::number(reinterpret_cast<quintptr>(this), 16));
        if (!powerManagement_.registerService(QStringLiteral("org.kde.Solid.PowerManagement"))) {
            throw std::runtime_error("the test's power management is not on the bus");
        }
    }
}

// Closes only the second connection; the base class closes the first.
PlasmaShortcutsService::~PlasmaShortcutsService() {
    if (powerManagement_.isConnected()) {
        QDBusConnection::disconnectFromBus(powerManagement_.name());
    }
}

void PlasmaShortcutsService::invokeShortcut(const QString& name) {
    record("invokeShortcut " + name);
}

// One connection owns all the names, and one virtual object takes the calls to the shared path,
// whichever player they were meant for. A count of 3 claims silent1, silent2 and silent3; a count
// of 0 claims none.
SilentPlayers::SilentPlayers(const std::string& address, int count)
    : bus_(QDBusConnection::connectToBus(
          QString::fromStdString(address),
          QStringLiteral("silent") + QString::number(reinterpret_cast<quintptr>(this), 16))) {
    if (!bus_.isConnected() ||
        !bus_.registerVirtualObject(QStringLiteral("/org/mpris/MediaPlayer2"), this)) {
        throw std::runtime_error("the silent players are not on the bus");
    }
    for (int n = 1; n <= count; ++n) {
        if (!bus_.registerService(QStringLiteral("org.mpris.MediaPlayer2.silent%1").arg(n))) {
            throw std::runtime_error("a silent player's name is taken");
        }
    }
}

SilentPlayers::~SilentPlayers() {
    // First, so that no call still on its way reaches the object being destroyed.
    bus_.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
    QDBusConnection::disconnectFromBus(bus_.name());
}

// Counts method calls over all the players together. Returning false would make Qt answer with an
// error, and the caller would no longer be kept waiting.
bool SilentPlayers::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() == QDBusMessage::MethodCallMessage) {
        ++calls_;
    }
    // Taken, and never answered.
    return true;
}

// A signal carries the connection's unique name as its sender, not a player's name, so this single
// one speaks for all the players.
void SilentPlayers::announce() {
    auto changed = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.mpris.MediaPlayer2.Player")
            << QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}}
            << QStringList();
    bus_.send(changed);
}

}  // namespace brindlex::testing

#include "bus_services.moc"
