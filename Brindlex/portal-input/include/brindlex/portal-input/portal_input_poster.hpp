#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <veskcore/secure_store.hpp>

#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/keysyms.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

class WaylandKeymap;

// Which way the desktop's portal scrolls for a positive vertical axis: as the portal documents it
// (down), or the other way (KDE Plasma's portal).
enum class PortalScroll : std::uint8_t { asDocumented, verticalInverted };

// The portal's scroll for the desktop named in XDG_CURRENT_DESKTOP (a list separated by colons).
PortalScroll portalScrollOf(std::string_view currentDesktop);

// The distances of the portal's scroll axes for a scroll, horizontal then vertical: a wheel's
// click for every `pixelsPerWheelClick`, as the X11 poster scrolls.
std::pair<double, double> portalAxes(const PhoneScroll& event, PortalScroll scroll);

// The Wayland desktops' poster: a remote-desktop session of the desktop portal
// (org.freedesktop.portal.RemoteDesktop) with a keyboard and a pointer. The session is the
// counterpart of a permission: the poster is trusted while the portal keeps one granted, and the
// desktop may end it at any time. Asking for one runs the portal's steps (create the session,
// select the devices, start it), and starting shows the portal's own dialog unless the restore
// token of an earlier grant ("until revoked") lets the portal take it up again. That token, good
// for one use, is kept with the app's secrets and replaced by the one each start gives. A portal
// of version 1 keeps no grant (it gives no token), nor does one that gave no token for the last
// grant: restoring there asks the user again, once. Giving the leave up while the portal still
// asks closes its dialog (the pending request), so that at most one is ever on screen.
//
// Moves go as the portal's relative motion, as they come, and the desktop keeps the pointer on its
// screens. Buttons go as evdev button codes, scrolls as smooth scrolling, keys and characters as
// keysyms (a character's as the compositor's keyboard map names it), the modifiers held around a
// key. The portals find the key of a keysym and press Shift or AltGr for its level, but not both:
// for a character on the fourth level (AltGr with Shift: "‚" and "‘" on a German layout) the
// poster holds the two itself.
//
// The portal handles the calls it is sent at once in any order (a release may overtake its press
// and leave the key held), so events go from a queue one at a time, each after the portal's reply
// to the one before. Pointer motion that waits in the queue is summed into one move; nothing else
// is merged. At most `maxWaiting` calls wait: an event that finds the queue full is dropped whole,
// but a release always goes in. What the poster pressed and has not released is released when it
// is told to let go, and before the session closes.
//
// Made and used for trust on the main thread, whose event loop receives the portal's answers and
// sends the queue; `post` and `releaseAll` come from the one thread that posts.
class PortalInputPoster final : public QObject, public InputPoster {
    Q_OBJECT

  public:
    // The keychain item that holds the portal's restore token.
    static constexpr std::string_view restoreTokenKey = "portalRestoreToken";
    // Enough for two of the phone's longest texts, each character a press and a release: a
    // portal that takes a millisecond a call types that in a second.
    static constexpr std::size_t maxWaiting = 1024;

    // `bus` is the session bus the portal is on; `store` keeps the token.
    PortalInputPoster(QDBusConnection bus, veskcore::SecureStore store, PortalScroll scroll);
    ~PortalInputPoster() override;
    PortalInputPoster(const PortalInputPoster&) = delete;
    PortalInputPoster& operator=(const PortalInputPoster&) = delete;

    bool trusted() const override { return trusted_.load(); }
    void requestTrust(TrustRequest how) override;
    // Closes the session, which takes the desktop's indicator of remote control away, or the
    // portal's dialog where it still asks.
    void releaseTrust() override;
    void post(const PhoneEvent& event) override;
    void releaseAll() override;

  private slots:
    void onResponse(const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);

  private:
    friend struct TestAccess<PortalInputPoster>;

    // Where the portal's steps stand. `probing`: the portal's version is asked before restoring;
    // `abandoned`: released while the session was being created, so the session is closed as soon
    // as it is known; `releasing`: what is held is being released, then the session closes.
    enum class Step : std::uint8_t {
        idle,
        probing,
        creating,
        selecting,
        starting,
        running,
        abandoned,
        releasing
    };

    // One call of the portal's Notify methods; `releaseHeld` stands for the releases of all that
    // is held when its turn comes.
    struct Notification {
        enum class Kind : std::uint8_t { motion, button, axis, keysym, releaseHeld };
        Kind kind = Kind::motion;
        double dx = 0;
        double dy = 0;
        int code = 0;  // the button's or the keysym
        bool pressed = false;
    };

    void begin(TrustRequest how);
    // Once the version is known, where restoring found no token to take a grant up with.
    void restore(std::uint32_t version, bool grantedBefore);
    void create();
    // Calls a method of the portal that answers through a Request object, watching for its
    // Response under the handle token given.
    void callWithRequest(const QString& method, QVariantList arguments, const QString& token);
    void stopWatchingRequest();
    // The steps after the portal's answers: the devices of the session made, then its start.
    void selectDevices(const QString& session);
    void startSession();
    void granted(const QVariantMap& results);
    // Back to no session, closing the one there is; `why` is logged when there is one.
    void end(const QString& why);
    void setSession(const QString& path);
    QString session() const;
    QString nextToken();

    // From the posting thread: the notifications of one event, all of them or (the queue full)
    // none but the releases.
    void enqueue(const std::vector<Notification>& notifications);
    // Sends the next waiting notification unless one is on its way.
    void sendNext();
    void send(const Notification& notification);
    // Keeps `down_` up to date with what is sent.
    void track(const Notification& notification);
    // Queues the release of everything held, then closes the session.
    void releaseHeldAndClose();
    // The releases of what is held, the last pressed first.
    std::vector<Notification> releasesOfHeld() const;
    static QDBusMessage notifyMessage(const QString& session, const Notification& notification);
    static Notification released(Notification pressed);
    // The notifications of an event; on the posting thread.
    std::vector<Notification> notificationsOf(const PhoneEvent& event);
    // The compositor's keyboard map, where it can be read; on the posting thread.
    const KeymapKeysyms* keymap();

    QDBusConnection bus_;
    veskcore::SecureStore store_;
    const PortalScroll scroll_;

    // The main thread's.
    Step step_ = Step::idle;
    QString request_;  // the Request whose Response comes next
    std::uint64_t tokens_ = 0;
    std::optional<TrustRequest> wantedAgain_;  // asked for while releasing
    bool sending_ = false;                     // a notification awaits the portal's reply
    std::vector<Notification> down_;           // pressed and not released, in the order pressed

    std::mutex queueMutex_;  // guards outbox_, wakeSent_ and overflowing_
    std::deque<Notification> outbox_;
    bool wakeSent_ = false;     // sendNext is queued on the main thread
    bool overflowing_ = false;  // an event was dropped since the queue last emptied

    mutable std::mutex mutex_;  // guards session_
    QString session_;
    std::atomic<bool> trusted_ = false;

    // The posting thread's.
    std::unique_ptr<WaylandKeymap> keymap_;  // made at the first character
};

}  // namespace brindlex
