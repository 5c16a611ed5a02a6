#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <veskcore/secure_store.hpp>

#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/keysyms.hpp>

class QDBusMessage;

namespace brindlex {

// The Wayland desktops' poster: a remote-desktop session of the desktop portal
// (org.freedesktop.portal.RemoteDesktop) with a keyboard and a pointer. The session is the
// counterpart of a permission: the poster is trusted while the portal keeps one granted, and the
// desktop may end it at any time. Asking for one runs the portal's steps (create the session,
// select the devices, start it), and starting shows the portal's own dialog unless the restore
// token of an earlier grant ("until revoked") lets the portal take it up again. That token, good
// for one use, is kept with the app's secrets and replaced by the one each start gives.
//
// Wayland tells an application neither where the pointer is nor where the displays lie: the poster
// keeps a pointer of its own, which only its moves change, and sends the difference of each move
// to it as relative motion; it reports no displays, so the pointer is never held back here, and
// the desktop keeps the real one on its screens. Buttons go as evdev button codes, scrolls as
// smooth scrolling by pixels, keys and text as keysyms, the modifiers held around a key.
//
// Made and used for trust on the main thread, whose event loop receives the portal's answers;
// `post` and the pointer come from the one thread that posts.
class PortalInputPoster final : public QObject, public InputPoster {
    Q_OBJECT

  public:
    // The keychain item that holds the portal's restore token.
    static constexpr std::string_view restoreTokenKey = "portalRestoreToken";

    // `bus` is the session bus the portal is on; `store` keeps the token.
    PortalInputPoster(QDBusConnection bus, veskcore::SecureStore store);
    ~PortalInputPoster() override;
    PortalInputPoster(const PortalInputPoster&) = delete;
    PortalInputPoster& operator=(const PortalInputPoster&) = delete;

    bool trusted() const override { return trusted_.load(); }
    void requestTrust(TrustRequest how) override;
    // Closes the session, which takes the desktop's indicator of remote control away.
    void releaseTrust() override;
    void post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override { return pointer_; }
    std::vector<Rect> displays() override { return {}; }

  private slots:
    void onResponse(const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);

  private:
    // Where the portal's steps stand. `abandoned`: released while the session was being created,
    // so the session is closed as soon as it is known.
    enum class Step : std::uint8_t { idle, creating, selecting, starting, running, abandoned };

    void begin(TrustRequest how);
    // Calls a method of the portal that answers through a Request object, watching for its
    // Response under the handle token given.
    void callWithRequest(const QString& method, QVariantList arguments, const QString& token);
    void stopWatchingRequest();
    void granted(const QVariantMap& results);
    // Back to no session, closing the one there is; `why` is logged when there is one.
    void end(const QString& why);
    void setSession(const QString& path);
    QString session() const;
    QString nextToken();

    void notify(const char* method, QVariantList arguments);
    void button(int code, bool pressed);
    void keysym(Keysym keysym, bool pressed);
    void postMouse(const MouseEvent& event);
    void postKey(const KeyEvent& event);

    QDBusConnection bus_;
    veskcore::SecureStore store_;

    // The main thread's.
    Step step_ = Step::idle;
    QString request_;  // the Request whose Response comes next
    std::uint64_t tokens_ = 0;

    mutable std::mutex mutex_;  // guards session_
    QString session_;
    std::atomic<bool> trusted_ = false;

    // The posting thread's.
    Point pointer_;
    std::map<std::uint16_t, std::vector<Keysym>> held_;  // keys down, by Mac key code
};

}  // namespace brindlex
