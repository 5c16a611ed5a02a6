#include <brindlex/mpris-players/mpris_media_players.hpp>

#include <algorithm>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace brindlex {

namespace {

const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A value as QtDBus hands it over inside a variant: containers stay marshalled until asked for.
QVariant unwrapped(const QVariant& value) {
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        return value.value<QDBusVariant>().variant();
    }
    return value;
}

QVariantMap map(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    if (inner.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(inner.value<QDBusArgument>());
    }
    return inner.toMap();
}

std::optional<std::string> text(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    if (inner.userType() != QMetaType::QString) {
        return std::nullopt;
    }
    return inner.toString().toStdString();
}

std::vector<std::string> texts(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    QStringList list;
    if (inner.userType() == qMetaTypeId<QDBusArgument>()) {
        list = qdbus_cast<QStringList>(inner.value<QDBusArgument>());
    } else if (inner.userType() == QMetaType::QStringList) {
        list = inner.toStringList();
    } else if (inner.userType() == QMetaType::QString) {
        list = {inner.toString()};
    }
    std::vector<std::string> result;
    for (const auto& piece : list) {
        result.push_back(piece.toStdString());
    }
    return result;
}

// Players write times as any integer type, some as a double.
std::optional<std::chrono::microseconds> microseconds(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    switch (inner.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            break;
        default:
            return std::nullopt;
    }
    bool ok = false;
    const auto count = inner.toLongLong(&ok);
    return ok ? std::optional(std::chrono::microseconds(count)) : std::nullopt;
}

}  // namespace

// Receives the players' PropertiesChanged signals on the main thread.
class MprisMediaPlayers::Listener : public QObject {
    Q_OBJECT

  public:
    std::vector<std::function<void()>> observers;

  public slots:
    void propertiesChanged(const QString& interface, const QVariantMap&, const QStringList&) {
        if (interface != playerInterface) {
            return;
        }
        // A copy: an observer may observe again.
        const auto current = observers;
        for (const auto& changed : current) {
            changed();
        }
    }
};

MprisMediaPlayers::MprisMediaPlayers(QDBusConnection bus, std::chrono::milliseconds callLimit)
    : bus_(std::move(bus)),
      callLimit_(static_cast<int>(callLimit.count())),
      listener_(std::make_unique<Listener>()) {}

MprisMediaPlayers::~MprisMediaPlayers() = default;

std::vector<std::string> MprisMediaPlayers::names() {
    const auto reply =
        bus_.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ListNames"),
                  QDBus::Block, callLimit_);
    std::vector<std::string> names;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return names;
    }
    for (const auto& name : reply.arguments().front().toStringList()) {
        if (name.startsWith(qt(namePrefix)) && name.size() > qt(namePrefix).size()) {
            names.push_back(name.toStdString());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<MediaPlayerState> MprisMediaPlayers::state(const std::string& name) {
    auto ask = QDBusMessage::createMethodCall(qt(name), path, propertiesInterface, "GetAll");
    ask << playerInterface;
    const auto reply = bus_.call(ask, QDBus::Block, callLimit_);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariantMap properties = map(reply.arguments().front());
    const QVariantMap metadata = map(properties.value("Metadata"));
    MediaPlayerState state;
    state.status = text(properties.value("PlaybackStatus")).value_or("Stopped");
    state.title = text(metadata.value("xesam:title"));
    state.artists = texts(metadata.value("xesam:artist"));
    state.album = text(metadata.value("xesam:album"));
    state.length = microseconds(metadata.value("mpris:length"));
    state.position = microseconds(properties.value("Position"));
    state.artUrl = text(metadata.value("mpris:artUrl"));

    auto entry = QDBusMessage::createMethodCall(qt(name), path, propertiesInterface, "Get");
    entry << rootInterface << QStringLiteral("DesktopEntry");
    const auto desktop = bus_.call(entry, QDBus::Block, callLimit_);
    if (desktop.type() == QDBusMessage::ReplyMessage && !desktop.arguments().isEmpty()) {
        state.desktopEntry = text(desktop.arguments().front());
    }
    return state;
}

bool MprisMediaPlayers::call(const std::string& name, std::string_view method) {
    const auto reply =
        bus_.call(QDBusMessage::createMethodCall(qt(name), path, playerInterface, qt(method)),
                  QDBus::Block, callLimit_);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void MprisMediaPlayers::observe(std::function<void()> changed) {
    if (listener_->observers.empty()) {
        bus_.connect(QString(), path, propertiesInterface, "PropertiesChanged", listener_.get(),
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }
    listener_->observers.push_back(std::move(changed));
}

}  // namespace brindlex

#include "mpris_media_players.moc"
