#include <brindlex/portal-input/portal_input_poster.hpp>

#include <type_traits>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr std::uint32_t keyboardAndPointer = 1 | 2;
// Kept until the user withdraws it in the desktop's settings.
constexpr std::uint32_t persistUntilRevoked = 2;

// The evdev codes of the pointer's buttons.
constexpr int buttonLeft = 0x110;
constexpr int buttonRight = 0x111;

// The Request object the portal makes for a call with this handle token: its path is derived from
// the caller's unique bus name, so the answer can be watched for before the call is made.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1).replace('.', '_');  // ":1.42" gives "1_42"
    return portalPath + "/request/" + sender + "/" + token;
}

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

PortalInputPoster::PortalInputPoster(QDBusConnection bus, veskcore::SecureStore store)
    : bus_(std::move(bus)), store_(std::move(store)) {}

PortalInputPoster::~PortalInputPoster() {
    end({});
}

void PortalInputPoster::requestTrust(TrustRequest how) {
    QMetaObject::invokeMethod(this, [this, how] { begin(how); });
}

void PortalInputPoster::releaseTrust() {
    QMetaObject::invokeMethod(this, [this] {
        if (step_ == Step::creating) {
            step_ = Step::abandoned;
        } else if (step_ != Step::abandoned) {
            end({});
        }
    });
}

void PortalInputPoster::begin(TrustRequest how) {
    if (step_ == Step::abandoned) {
        step_ = Step::creating;  // the session on its way is wanted again after all
        return;
    }
    if (step_ != Step::idle) {
        return;
    }
    if (how == TrustRequest::restore) {
        const auto token = store_.data(restoreTokenKey);
        if (!token || !*token) {
            return;  // nothing granted before, and restoring asks nothing
        }
    }
    if (!bus_.isConnected()) {
        Log::input.error("remote input: no session bus to reach the desktop portal on");
        return;
    }
    step_ = Step::creating;
    const QString token = nextToken();
    callWithRequest(QStringLiteral("CreateSession"),
                    {QVariantMap{{"handle_token", token}, {"session_handle_token", nextToken()}}},
                    token);
}

void PortalInputPoster::callWithRequest(const QString& method, QVariantList arguments,
                                        const QString& token) {
    stopWatchingRequest();
    // Watched before the call: the portal may answer before its reply to the call arrives.
    request_ = requestPath(bus_, token);
    bus_.connect(portalService, request_, requestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, method, expected = request_] {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (request_ != expected) {
                    return;  // given up meanwhile
                }
                if (reply.isError()) {
                    end(QStringLiteral("the desktop portal did not answer %1: %2")
                            .arg(method, reply.error().message()));
                    return;
                }
                // A portal older than the handle token names the Request its own way.
                if (const QString path = reply.value().path(); path != request_) {
                    stopWatchingRequest();
                    request_ = path;
                    bus_.connect(portalService, request_, requestInterface,
                                 QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
                }
            });
}

void PortalInputPoster::stopWatchingRequest() {
    if (!request_.isEmpty()) {
        bus_.disconnect(portalService, request_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
        request_.clear();
    }
}

void PortalInputPoster::onResponse(const QDBusMessage& message) {
    if (message.path() != request_ || message.arguments().size() < 2) {
        return;
    }
    stopWatchingRequest();
    const auto response = message.arguments().at(0).toUInt();
    const auto results = qdbus_cast<QVariantMap>(message.arguments().at(1));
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
        case Step::creating: {
            const QString session = objectPathOf(results.value("session_handle"));
            if (session.isEmpty()) {
                end(QStringLiteral("the desktop portal made no session"));
                return;
            }
            setSession(session);
            bus_.connect(portalService, session, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onClosed(QDBusMessage)));
            QVariantMap options{{"types", keyboardAndPointer},
                                {"persist_mode", persistUntilRevoked}};
            if (const auto token = store_.data(restoreTokenKey); token && *token) {
                options.insert("restore_token",
                               QString::fromUtf8(reinterpret_cast<const char*>((*token)->data()),
                                                 static_cast<qsizetype>((*token)->size())));
            }
            step_ = Step::selecting;
            const QString token = nextToken();
            options.insert("handle_token", token);
            callWithRequest(QStringLiteral("SelectDevices"),
                            {QVariant::fromValue(QDBusObjectPath(session)), options}, token);
            break;
        }
        case Step::selecting: {
            step_ = Step::starting;
            const QString token = nextToken();
            callWithRequest(QStringLiteral("Start"),
                            {QVariant::fromValue(QDBusObjectPath(session())), QString(),
                             QVariantMap{{"handle_token", token}}},
                            token);
            break;
        }
        case Step::starting:
            granted(results);
            break;
        case Step::idle:
        case Step::running:
        case Step::abandoned:
            break;
    }
}

void PortalInputPoster::granted(const QVariantMap& results) {
    const QByteArray token = results.value("restore_token").toString().toUtf8();
    const auto stored =
        token.isEmpty()
            ? store_.remove(restoreTokenKey)
            : store_.set(std::span(reinterpret_cast<const std::uint8_t*>(token.constData()),
                                   static_cast<std::size_t>(token.size())),
                         restoreTokenKey);
    if (!stored) {
        // The session stands; only the next start will ask again.
        Log::input.error("remote input: the portal's restore token was not kept: " +
                         stored.error().message());
    }
    step_ = Step::running;
    trusted_ = true;
    Log::input.info("remote input: the desktop granted a remote-desktop session");
}

void PortalInputPoster::onClosed(const QDBusMessage& message) {
    if (message.path() == session()) {
        end(QStringLiteral("the desktop ended the remote-desktop session"));
    }
}

void PortalInputPoster::end(const QString& why) {
    stopWatchingRequest();
    trusted_ = false;
    step_ = Step::idle;
    const QString closing = session();
    if (closing.isEmpty()) {
        if (!why.isEmpty()) {
            Log::input.error("remote input: " + utf8(why));
        }
        return;
    }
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
    std::lock_guard lock(mutex_);
    return session_;
}

QString PortalInputPoster::nextToken() {
    return QStringLiteral("brindlex%1").arg(++tokens_);
}

void PortalInputPoster::post(const SyntheticEvent& event) {
    if (!trusted()) {
        return;
    }
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, MouseEvent>) {
                postMouse(e);
            } else if constexpr (std::is_same_v<Event, ScrollEvent>) {
                // Positive is up and to the left here, down and to the right to the portal.
                notify("NotifyPointerAxis",
                       {-static_cast<double>(e.horizontal), -static_cast<double>(e.vertical)});
            } else {
                postKey(e);
            }
        },
        event);
}

// Sent without waiting for the portal's reply: events go out in order on the one connection, and
// one that the portal cannot take is dropped.
void PortalInputPoster::notify(const char* method, QVariantList arguments) {
    const QString path = session();
    if (path.isEmpty()) {
        return;
    }
    arguments.prepend(QVariantMap());
    arguments.prepend(QVariant::fromValue(QDBusObjectPath(path)));
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop,
                                               QString::fromLatin1(method));
    call.setArguments(arguments);
    bus_.send(call);
}

void PortalInputPoster::button(int code, bool pressed) {
    notify("NotifyPointerButton", {code, static_cast<std::uint32_t>(pressed ? 1 : 0)});
}

void PortalInputPoster::keysym(Keysym keysym, bool pressed) {
    notify("NotifyKeyboardKeysym",
           {static_cast<int>(keysym), static_cast<std::uint32_t>(pressed ? 1 : 0)});
}

void PortalInputPoster::postMouse(const MouseEvent& event) {
    const double dx = event.location.x - pointer_.x;
    const double dy = event.location.y - pointer_.y;
    if (dx != 0 || dy != 0) {
        notify("NotifyPointerMotion", {dx, dy});
        pointer_ = event.location;
    }
    const int code = event.button == MouseButton::right ? buttonRight : buttonLeft;
    switch (event.type) {
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
            // The clicks before it first: the desktop counts clicks by their timing.
            for (std::int64_t click = 1; click < event.clickState; ++click) {
                button(code, true);
                button(code, false);
            }
            button(code, true);
            break;
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp:
            button(code, false);
            break;
        case MouseEventType::mouseMoved:
        case MouseEventType::leftMouseDragged:
            break;
    }
}

void PortalInputPoster::postKey(const KeyEvent& event) {
    if (!event.text.empty()) {
        // One character, typed whole on the way down; the desktop finds the key and level for it.
        if (event.down) {
            for (const char32_t c : codePoints(event.text)) {
                keysym(keysymForCodePoint(c), true);
                keysym(keysymForCodePoint(c), false);
            }
        }
        return;
    }
    if (!event.down) {
        if (const auto it = held_.find(event.keyCode); it != held_.end()) {
            for (auto k = it->second.rbegin(); k != it->second.rend(); ++k) {
                keysym(*k, false);
            }
            held_.erase(it);
        }
        return;
    }
    const auto key = keysymForMacKeyCode(event.keyCode);
    if (!key) {
        return;
    }
    std::vector<Keysym> pressed = modifierKeysyms(event.flags);
    pressed.push_back(*key);
    for (const Keysym k : pressed) {
        keysym(k, true);
    }
    held_[event.keyCode] = std::move(pressed);
}

}  // namespace brindlex
