/*
 * Turns phone events into calls of the desktop portal's remote-desktop interface and runs the
 * session those calls need. On the main thread each answer of the portal moves step_ on, from
 * creating through selecting and starting to running, and end() brings it back to idle. The
 * posting thread translates an event into notifications and puts them in outbox_ under
 * queueMutex_; sendNext takes them out on the main thread, and the reply to one call sends the
 * next. down_ follows the presses sent, so that they can be released before the session closes.
 */
#include <brindlex/portal-input/portal_input_poster.hpp>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaObject>

#include <brindlex/dbus-calls/bus_answer.hpp>
#include <brindlex/runtime/log.hpp>

#include "wayland_keymap.hpp"

namespace brindlex {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A bit mask: 1 for the keyboard and 2 for the pointer, so 3 asks for both.
constexpr std::uint32_t keyboardAndPointer = 1 | 2;
// Kept until the user withdraws it in the desktop's settings.
constexpr std::uint32_t persistUntilRevoked = 2;

// The evdev codes of the pointer's buttons.
constexpr int buttonLeft = 0x110;
constexpr int buttonRight = 0x111;

// How far one click of a wheel goes on the scroll axes of Wayland's compositors (libinput's
// measure, which the portal's axis takes and applications scroll by).
constexpr double axisPerWheelClick = 10;

// The Request object the portal makes for a call with this handle token: its path is derived from
// the caller's unique bus name, so the answer can be watched for before the call is made.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1).replace('.', '_');  // ":1.42" gives "1_42"
    return portalPath + "/request/" + sender + "/" + token;
}

// A missing entry arrives as an invalid QVariant and gives an empty string, which selectDevices
// takes for no session made.
QString objectPathOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();  // older portals give the session's path as a string
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// The name is looked for anywhere in the list, so "KDE" alone and "KDE" after a colon both give
// the inverted scroll; an empty list gives the documented one.
PortalScroll portalScrollOf(std::string_view currentDesktop) {
    return currentDesktop.find("KDE") != std::string_view::npos ? PortalScroll::verticalInverted
                                                                : PortalScroll::asDocumented;
}

std::pair<double, double> portalAxes(const PhoneScroll& event, PortalScroll scroll) {
    constexpr double perPixel = axisPerWheelClick / pixelsPerWheelClick;
    // Positive is up and to the left here, down and to the right to the portal.
    const double horizontal = -event.horizontal * perPixel;
    // A scroll up by one pixelsPerWheelClick gives -10 here, which an inverted portal gets as 10;
    // the horizontal distance is the same for both.
    const double vertical = -event.vertical * perPixel;
    return {horizontal, scroll == PortalScroll::verticalInverted ? -vertical : vertical};
}

PortalInputPoster::PortalInputPoster(QDBusConnection bus, veskcore::SecureStore store,
                                     PortalScroll scroll)
    : bus_(std::move(bus)), store_(std::move(store)), scroll_(scroll) {}

PortalInputPoster::~PortalInputPoster() {
    // No event loop is left to wait for the portal's replies on: the releases go at once, ahead
    // of the session's end.
    if (step_ == Step::running || step_ == Step::releasing) {
        const QString path = session();
        for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
            bus_.send(notifyMessage(path, released(*it)));
        }
    }
    // The empty reason keeps this out of the log. With no request and no session, end sends
    // nothing.
    end({});
}

// begin runs at once when the caller is on this object's thread and is queued to its event loop
// otherwise, so step_ is touched by one thread and needs no lock.
void PortalInputPoster::requestTrust(TrustRequest how) {
    QMetaObject::invokeMethod(this, [this, how] { begin(how); });
}

void PortalInputPoster::releaseTrust() {
    QMetaObject::invokeMethod(this, [this] {
        switch (step_) {
            case Step::creating:
                // The session has no known path yet, so it cannot be closed here; onResponse does
                // that when the answer names it.
                step_ = Step::abandoned;
                break;
            case Step::running:
                releaseHeldAndClose();
                break;
            case Step::releasing:
                // The session is closing already; this only takes back a request made since, which
                // would have opened a new one.
                wantedAgain_.reset();
                break;
            case Step::abandoned:
                break;
            case Step::idle:
            case Step::probing:
            case Step::selecting:
            case Step::starting:
                // While probing, leaving the step is enough to have the version's answer ignored.
                // While selecting or starting, end closes the pending request, and with it the
                // dialog, as well as the session.
                end({});
                break;
        }
    });
}

void PortalInputPoster::begin(TrustRequest how) {
    if (step_ == Step::abandoned) {
        step_ = Step::creating;  // the session on its way is wanted again after all
        return;
    }
    if (step_ == Step::releasing) {
        wantedAgain_ = how;
        return;
    }
    if (step_ == Step::probing && how == TrustRequest::ask) {
        step_ = Step::idle;  // asking goes ahead whatever the version
    }
    // Steps already under way, or a session that runs, serve this request too, so nothing is
    // started twice.
    if (step_ != Step::idle) {
        return;
    }
    if (!bus_.isConnected()) {
        Log::input.error("remote input: no session bus to reach the desktop portal on");
        return;
    }
    if (how == TrustRequest::restore) {
        // A token tells of a portal that keeps grants. An empty one stands for a grant the portal
        // gave no token for; with none at all, the portal's version tells whether anything could
        // have been kept.
        const auto token = store_.data(restoreTokenKey);
        // Three cases lead to the version check: the store could not be read, it holds no token,
        // or the token is empty. Only the last counts as an earlier grant. A token with content
        // goes straight to create, and selectDevices reads it again to send it.
        if (!token || !*token || (*token)->empty()) {
            const bool grantedBefore = token && *token;
            step_ = Step::probing;
            askProperty(bus_, {portalService, portalPath, remoteDesktop, QStringLiteral("version")},
                        this, [this, grantedBefore](const BusAnswer& answer) {
                            if (step_ != Step::probing) {
                                return;  // released or asked meanwhile
                            }
                            step_ = Step::idle;
                            // A portal that does not tell is taken for the first version.
                            restore(answer.value ? answer.value->toUInt() : 1, grantedBefore);
                        });
            return;
        }
    }
    create();
}

// Below version 2 the user is asked even if nothing was granted before. From version 2 on, only an
// empty stored token leads to the dialog; without one the poster stays idle, and no session is
// made until trust is asked for.
void PortalInputPoster::restore(std::uint32_t version, bool grantedBefore) {
    std::string why;
    if (version < 2) {
        why = "the desktop portal (remote desktop version " + std::to_string(version) +
              ") keeps no grant from one start to the next";
    } else if (grantedBefore) {
        why = "the desktop portal gave no token to take up its last grant with";
    } else {
        return;  // nothing granted before, and restoring asks nothing
    }
    // The user is at the computer at login, when the app starts: the dialog is expected then.
    Log::input.info("remote input: " + why + ", so the desktop asks the user again");
    create();
}

void PortalInputPoster::create() {
    step_ = Step::creating;
    const QString token = nextToken();
    // The first token names the Request and the second the session. The first must be the same in
    // the options and in the last argument, because the path watched for the answer is built from
    // it.
    callWithRequest(QStringLiteral("CreateSession"),
                    {QVariantMap{{"handle_token", token}, {"session_handle_token", nextToken()}}},
                    token);
}

void PortalInputPoster::callWithRequest(const QString& method, QVariantList arguments,
                                        const QString& token) {
    // One Request is followed at a time, since request_ holds a single path.
    stopWatchingRequest();
    // Watched before the call: the portal may answer before its reply to the call arrives.
    request_ = requestPath(bus_, token);
    bus_.connect(portalService, request_, requestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    call.setArguments(arguments);
    // The path is captured by value: a late reply to a call given up must neither end nor redirect
    // the request that has taken its place.
    callThen(bus_, call, this, [this, method, expected = request_](const BusAnswer& answer) {
        if (request_ != expected) {
            return;  // given up meanwhile
        }
        // The reply only names the Request; the outcome comes later with its Response. An error,
        // or a reply of another type, means that no Response can be counted on, so the attempt
        // ends here.
        if (!answer.value || answer.value->userType() != qMetaTypeId<QDBusObjectPath>()) {
            end(QStringLiteral("the desktop portal did not answer %1: %2")
                    .arg(method, answer.error.message()));
            return;
        }
        // A portal older than the handle token names the Request its own way.
        if (const QString path = answer.value->value<QDBusObjectPath>().path(); path != request_) {
            stopWatchingRequest();
            request_ = path;
            bus_.connect(portalService, request_, requestInterface, QStringLiteral("Response"),
                         this, SLOT(onResponse(QDBusMessage)));
        }
    });
}

void PortalInputPoster::stopWatchingRequest() {
    if (!request_.isEmpty()) {
        bus_.disconnect(portalService, request_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
        // An empty request_ tells end that there is no dialog to close, and makes a late reply in
        // callWithRequest fail its comparison.
        request_.clear();
    }
}

void PortalInputPoster::onResponse(const QDBusMessage& message) {
    // A Response from another path, or one without both the code and the results, changes nothing,
    // and the watch goes on.
    if (message.path() != request_ || message.arguments().size() < 2) {
        return;
    }
    // The Request is finished once it has answered. Forgetting it first keeps end from sending it
    // a Close, and leaves request_ free for the next step.
    stopWatchingRequest();
    const auto response = message.arguments().at(0).toUInt();
    const auto results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    // This comes before the look at the response code, so that a failed creation also gets back to
    // idle. If the answer names no session, the path stays empty and end has none to close.
    if (step_ == Step::abandoned) {
        setSession(objectPathOf(results.value("session_handle")));
        end({});
        return;
    }
    if (response != 0) {
        // 1: the user said no; 2: the portal gave up.
        if (step_ == Step::starting) {
            (void)store_.remove(restoreTokenKey);  // used up whatever became of the start
        }
        end(QStringLiteral("the desktop did not grant remote input (answer %1)").arg(response));
        return;
    }
    switch (step_) {
        case Step::creating:
            selectDevices(objectPathOf(results.value("session_handle")));
            break;
        case Step::selecting:
            startSession();
            break;
        case Step::starting:
            granted(results);
            break;
        // Abandoned has returned above, and the others wait for no Response.
        case Step::idle:
        case Step::probing:
        case Step::running:
        case Step::abandoned:
        case Step::releasing:
            break;
    }
}

void PortalInputPoster::selectDevices(const QString& session) {
    if (session.isEmpty()) {
        end(QStringLiteral("the desktop portal made no session"));
        return;
    }
    setSession(session);
    // Watched from here on, because the desktop may end the session before it is granted. end
    // disconnects the same signal.
    bus_.connect(portalService, session, sessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onClosed(QDBusMessage)));
    QVariantMap options{{"types", keyboardAndPointer}, {"persist_mode", persistUntilRevoked}};
    // A kept token is sent when the user asks as well as when restoring, so asking can also take
    // up an earlier grant.
    if (const auto token = store_.data(restoreTokenKey); token && *token && !(*token)->empty()) {
        options.insert("restore_token",
                       QString::fromUtf8(reinterpret_cast<const char*>((*token)->data()),
                                         static_cast<qsizetype>((*token)->size())));
    }
    step_ = Step::selecting;
    const QString token = nextToken();
    options.insert("handle_token", token);
    callWithRequest(QStringLiteral("SelectDevices"),
                    {QVariant::fromValue(QDBusObjectPath(session)), options}, token);
}

void PortalInputPoster::startSession() {
    // From this step on a refusal also removes the stored token, which onResponse decides by
    // step_.
    step_ = Step::starting;
    const QString token = nextToken();
    callWithRequest(QStringLiteral("Start"),
                    {QVariant::fromValue(QDBusObjectPath(session())), QString(),
                     QVariantMap{{"handle_token", token}}},
                    token);
}

void PortalInputPoster::granted(const QVariantMap& results) {
    // Empty where the portal gave none, so that the next start knows to ask again.
    const QByteArray token = results.value("restore_token").toString().toUtf8();
    // This overwrites the token just used. An empty one is stored as well, since begin tells a
    // grant without a token from no grant by it.
    const auto stored =
        store_.set(std::span(reinterpret_cast<const std::uint8_t*>(token.constData()),
                             static_cast<std::size_t>(token.size())),
                   restoreTokenKey);
    if (!stored) {
        // The session stands; only the next start will ask again.
        Log::input.error("remote input: the portal's restore token was not kept: " +
                         stored.error().message());
    }
    // trusted_ opens post and releaseAll to the posting thread, so it turns true only when
    // session_ is set and the step is running.
    step_ = Step::running;
    trusted_ = true;
    Log::input.info("remote input: the desktop granted a remote-desktop session");
}

void PortalInputPoster::onClosed(const QDBusMessage& message) {
    // A Closed that arrives late from a session already given up must not end the one that
    // followed it.
    if (message.path() == session()) {
        end(QStringLiteral("the desktop ended the remote-desktop session"));
    }
}

// Brings the poster back to idle from any step, and may be called when there is nothing to end. It
// releases nothing on the desktop: down_ is just forgotten, so what is held has to be released
// before.
void PortalInputPoster::end(const QString& why) {
    if (!request_.isEmpty()) {
        // The portal may still be asking the user: its dialog goes with the request.
        bus_.send(QDBusMessage::createMethodCall(portalService, request_, requestInterface,
                                                 QStringLiteral("Close")));
    }
    stopWatchingRequest();
    // Turned off before the queue is cleared, so that events posted from here on are turned away
    // instead of filling it again. sending_ is left alone: the callback in send clears it when the
    // pending reply comes.
    trusted_ = false;
    step_ = Step::idle;
    wantedAgain_.reset();
    down_.clear();
    {
        std::lock_guard lock(queueMutex_);
        outbox_.clear();
    }
    const QString closing = session();
    if (closing.isEmpty()) {
        if (!why.isEmpty()) {
            Log::input.error("remote input: " + utf8(why));
        }
        return;
    }
    // Emptied before the Close goes out: a Closed signal still on its way then matches no session,
    // and send drops what it is handed.
    setSession({});
    bus_.disconnect(portalService, closing, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onClosed(QDBusMessage)));
    bus_.send(QDBusMessage::createMethodCall(portalService, closing, sessionInterface,
                                             QStringLiteral("Close")));
    if (!why.isEmpty()) {
        Log::input.error("remote input: " + utf8(why));
    }
}

void PortalInputPoster::setSession(const QString& path) {
    std::lock_guard lock(mutex_);
    session_ = path;
}

QString PortalInputPoster::session() const {
    // The lock covers only the copy, so callers use the path without holding mutex_.
    std::lock_guard lock(mutex_);
    return session_;
}

QString PortalInputPoster::nextToken() {
    // The count never starts over during the poster's life, so a later attempt does not reuse a
    // path. The first attempt takes brindlex1 and brindlex2 in create, brindlex3 for the devices
    // and brindlex4 for the start.
    return QStringLiteral("brindlex%1").arg(++tokens_);
}

void PortalInputPoster::post(const PhoneEvent& event) {
    if (trusted()) {
        enqueue(notificationsOf(event));
    }
}

void PortalInputPoster::releaseAll() {
    if (!trusted()) {
        return;  // the session's end let go of everything
    }
    std::lock_guard lock(queueMutex_);
    // Dropping what waits loses no release: a press that was not sent needs none, and one that was
    // sent is still in down_. A marker is queued instead of the releases themselves because down_
    // belongs to the main thread, which expands it in sendNext.
    outbox_.clear();
    outbox_.push_back({.kind = Notification::Kind::releaseHeld});
    if (!wakeSent_) {
        wakeSent_ = true;
        QMetaObject::invokeMethod(
            this, [this] { sendNext(); }, Qt::QueuedConnection);
    }
}

void PortalInputPoster::enqueue(const std::vector<Notification>& notifications) {
    using Kind = Notification::Kind;
    if (notifications.empty()) {
        return;
    }
    std::lock_guard lock(queueMutex_);
    // Only a motion directly behind another is summed, so moves keep their place among the clicks:
    // (3, 0) and (2, 1) become (5, 1), but stay two calls if a button press waits between them. A
    // merged move takes no room and goes in even when the queue is full.
    const bool merged = notifications.size() == 1 && notifications[0].kind == Kind::motion &&
                        !outbox_.empty() && outbox_.back().kind == Kind::motion;
    // A button let go of must reach the desktop whatever waits, and takes no more room than its
    // press did.
    const bool releases =
        std::all_of(notifications.begin(), notifications.end(), [](const Notification& n) {
            return (n.kind == Kind::button || n.kind == Kind::keysym) && !n.pressed;
        });
    if (merged) {
        outbox_.back().dx += notifications[0].dx;
        outbox_.back().dy += notifications[0].dy;
    } else if (releases || outbox_.size() + notifications.size() <= maxWaiting) {
        // An event goes in whole or not at all. With 1023 calls waiting, a click's press and
        // release would make 1025, so both are dropped and no press is queued without the release
        // that belongs to it.
        outbox_.insert(outbox_.end(), notifications.begin(), notifications.end());
    } else {
        // Logged once for each overflow: the flag stays set until sendNext finds the queue empty.
        if (!std::exchange(overflowing_, true)) {
            Log::input.error(
                "remote input: the desktop portal takes events slower than the phone sends them; "
                "the events beyond " +
                std::to_string(maxWaiting) + " waiting calls are dropped");
        }
        return;
    }
    // One queued sendNext serves all that waits, so a burst of events does not fill the event loop
    // with wake-ups.
    if (!wakeSent_) {
        wakeSent_ = true;
        QMetaObject::invokeMethod(
            this, [this] { sendNext(); }, Qt::QueuedConnection);
    }
}

void PortalInputPoster::sendNext() {
    {
        std::lock_guard lock(queueMutex_);
        // Cleared before the queue is read, so an event added after that look queues a new
        // wake-up. At worst one finds nothing to do; the other order could leave an event waiting
        // with nobody to send it.
        wakeSent_ = false;
    }
    // When send drops a notification, sending_ stays false and the loop takes the next. When a
    // call goes out, the loop stops, and the reply starts it again.
    while (!sending_) {
        std::optional<Notification> next;
        {
            std::lock_guard lock(queueMutex_);
            if (!outbox_.empty() && outbox_.front().kind == Notification::Kind::releaseHeld) {
                outbox_.pop_front();
                if (step_ == Step::running) {
                    const auto releases = releasesOfHeld();
                    // Put in front, so that what was posted after releaseAll comes after the
                    // releases and a new press is not undone by them.
                    outbox_.insert(outbox_.begin(), releases.begin(), releases.end());
                }
            }
            if (!outbox_.empty()) {
                next = outbox_.front();
                outbox_.pop_front();
            } else {
                overflowing_ = false;
            }
        }
        if (!next) {
            // With the queue empty and no reply due, all that was held has been let go and the
            // session can close. wantedAgain_ is taken out first, because end clears it.
            if (step_ == Step::releasing) {
                const auto again = std::exchange(wantedAgain_, std::nullopt);
                end({});
                if (again) {
                    begin(*again);
                }
            }
            return;
        }
        send(*next);
    }
}

// One that the portal cannot take is dropped, and the next goes.
void PortalInputPoster::send(const Notification& notification) {
    const QString path = session();
    const bool release = (notification.kind == Notification::Kind::button ||
                          notification.kind == Notification::Kind::keysym) &&
                         !notification.pressed;
    // While releasing, only releases: a press posted as the switch went off would stay held.
    if (path.isEmpty() || (step_ == Step::releasing && !release)) {
        return;
    }
    // Recorded before the reply, so that a release of everything asked for in the meantime covers
    // this press too.
    track(notification);
    sending_ = true;
    // The answer is not looked at: after an error as after a success the next notification goes,
    // or one refused call would stop the queue.
    callThen(bus_, notifyMessage(path, notification), this, [this](const BusAnswer&) {
        sending_ = false;
        sendNext();
    });
}

void PortalInputPoster::track(const Notification& notification) {
    if (notification.kind != Notification::Kind::button &&
        notification.kind != Notification::Kind::keysym) {
        return;
    }
    const auto same = std::find_if(down_.begin(), down_.end(), [&](const Notification& held) {
        return held.kind == notification.kind && held.code == notification.code;
    });
    // A second press of something held is not listed again, and a release of something not held
    // changes nothing, so each held key or button gets one release.
    if (notification.pressed && same == down_.end()) {
        down_.push_back(notification);
    } else if (!notification.pressed && same != down_.end()) {
        down_.erase(same);
    }
}

void PortalInputPoster::releaseHeldAndClose() {
    trusted_ = false;
    step_ = Step::releasing;
    {
        // What the phone sent and is not yet out is dropped with the switch.
        std::lock_guard lock(queueMutex_);
        // The releases are listed outright, because sendNext expands a releaseHeld marker only
        // while the step is running, and it is releasing by now.
        const auto releases = releasesOfHeld();
        outbox_.assign(releases.begin(), releases.end());
    }
    // With nothing held and no call on its way, this closes the session at once. Otherwise the
    // replies bring sendNext to the empty queue, where it closes.
    sendNext();
}

std::vector<PortalInputPoster::Notification> PortalInputPoster::releasesOfHeld() const {
    std::vector<Notification> releases;
    // Backwards through the order of pressing, so a key is let go before the modifier that was
    // pressed ahead of it.
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
        releases.push_back(released(*it));
    }
    return releases;
}

QDBusMessage PortalInputPoster::notifyMessage(const QString& session,
                                              const Notification& notification) {
    // Indexed by the notification's kind, so the names must stay in the order of the enum.
    // releaseHeld comes after the last of them and has no entry, which is why sendNext has to
    // expand it before send is called.
    static const QString methods[] = {
        QStringLiteral("NotifyPointerMotion"), QStringLiteral("NotifyPointerButton"),
        QStringLiteral("NotifyPointerAxis"), QStringLiteral("NotifyKeyboardKeysym")};
    auto call =
        QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop,
                                       methods[static_cast<std::size_t>(notification.kind)]);
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    switch (notification.kind) {
        case Notification::Kind::motion:
        case Notification::Kind::axis:
            call << notification.dx << notification.dy;
            break;
        case Notification::Kind::button:
        case Notification::Kind::keysym:
            // Qt derives the D-Bus types from the C++ ones: the code goes as a signed and the
            // state as an unsigned 32-bit number. Without the cast the state would be sent signed,
            // which is not the method's signature.
            call << notification.code << static_cast<std::uint32_t>(notification.pressed ? 1 : 0);
            break;
        case Notification::Kind::releaseHeld:
            break;  // expanded before it is sent
    }
    return call;
}

PortalInputPoster::Notification PortalInputPoster::released(Notification pressed) {
    pressed.pressed = false;
    return pressed;
}

// Clicks, characters and keys give each press together with its release. A PhoneButton gives one
// half only, and the other has to come as an event of its own.
std::vector<PortalInputPoster::Notification> PortalInputPoster::notificationsOf(
    const PhoneEvent& event) {
    using Kind = Notification::Kind;
    const auto button = [](MouseButton which, bool pressed) {
        // A button other than the right one is sent as the left.
        return Notification{.kind = Kind::button,
                            .code = which == MouseButton::right ? buttonRight : buttonLeft,
                            .pressed = pressed};
    };
    const auto key = [](Keysym keysym, bool pressed) {
        return Notification{
            .kind = Kind::keysym, .code = static_cast<int>(keysym), .pressed = pressed};
    };
    std::vector<Notification> out;
    std::visit(
        [&](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, PhoneMove>) {
                out.push_back({.kind = Kind::motion, .dx = e.dx, .dy = e.dy});
            } else if constexpr (std::is_same_v<Event, PhoneButton>) {
                out.push_back(button(e.button, e.down));
            } else if constexpr (std::is_same_v<Event, PhoneClick>) {
                // The desktop counts clicks by their timing.
                for (int i = 0; i < e.count; ++i) {
                    // A count of 2 gives press, release, press, release. A count of 0 gives
                    // nothing, and enqueue ignores an empty list.
                    out.push_back(button(e.button, true));
                    out.push_back(button(e.button, false));
                }
            } else if constexpr (std::is_same_v<Event, PhoneScroll>) {
                const auto [dx, dy] = portalAxes(e, scroll_);
                out.push_back({.kind = Kind::axis, .dx = dx, .dy = dy});
            } else if constexpr (std::is_same_v<Event, PhoneText>) {
                // Null where no map can be read. inMap then stays empty, so the keysym is chosen
                // without a map, and no character is taken to be on the fourth level.
                const KeymapKeysyms* map = keymap();
                KeymapQuery inMap;
                if (map != nullptr) {
                    inMap = [map](Keysym keysym) { return map->has(keysym); };
                }
                for (const char32_t c : e.character) {
                    const Keysym keysym = keysymForCharacter(c, inMap);
                    // The portal finds the key and presses Shift or AltGr for the first levels.
                    const bool fourthLevel = map != nullptr && map->level(keysym) == 3;
                    // Levels count from 0, so 3 is the fourth. Such a character takes six calls
                    // instead of two, with the modifiers let go in reverse order.
                    if (fourthLevel) {
                        out.push_back(key(keysymShiftL, true));
                        out.push_back(key(keysymLevel3Shift, true));
                    }
                    out.push_back(key(keysym, true));
                    out.push_back(key(keysym, false));
                    if (fourthLevel) {
                        out.push_back(key(keysymLevel3Shift, false));
                        out.push_back(key(keysymShiftL, false));
                    }
                }
            } else {
                // The key goes down and up while all the modifiers are held: two modifiers make
                // six calls, both down, the key down and up, then both up in reverse.
                const std::vector<Keysym> modifiers = modifierKeysyms(e.modifiers);
                for (const Keysym modifier : modifiers) {
                    out.push_back(key(modifier, true));
                }
                out.push_back(key(e.key.keysym(), true));
                out.push_back(key(e.key.keysym(), false));
                for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
                    out.push_back(key(*it, false));
                }
            }
        },
        event);
    return out;
}

const KeymapKeysyms* PortalInputPoster::keymap() {
    // A map put in beforehand, as the tests' useKeymap does, is kept. current is asked again for
    // each text event instead of its result being stored here.
    if (!keymap_) {
        keymap_ = std::make_unique<WaylandKeymap>();
    }
    return keymap_->current();
}

}  // namespace brindlex
