/*
 * Keeps, for each player name, what it last answered, so that state() can reply without waiting
 * for the bus. state() sends a question through ask() and builds its result from what is already
 * stored; the replies arrive later, fill the Player entry, and answered() closes the question.
 * Signals come in through Listener, which updates or replaces entries and has them asked again.
 * Observers are told when a player first answers and when one announces a change, and are expected
 * to call state() for the details. names() and call() are the exceptions that block, each up to
 * the call limit.
 */
#include <brindlex/mpris-players/mpris_media_players.hpp>

#include <brindlex/dbus-calls/bus_answer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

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
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

using SteadyClock = std::chrono::steady_clock;

// The size goes along because a string_view need not end in a null.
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

// Takes a marshalled map as well as one already unpacked. A missing value, or one that can't
// become a map, gives an empty map, so callers look up keys without checking first.
QVariantMap map(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    if (inner.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(inner.value<QDBusArgument>());
    }
    return inner.toMap();
}

// The text within the limit, cut where a character starts.
std::string cut(const QString& value) {
    // This first cut counts UTF-16 units, but the limit below counts UTF-8 bytes: a text of
    // `textLimit` "é" passes here and is twice too long once converted.
    std::string text = value.left(MediaPlayers::textLimit).toStdString();
    if (text.size() > MediaPlayers::textLimit) {
        auto end = MediaPlayers::textLimit;
        // Bytes of the form 10xxxxxx continue a character. With a limit of 2, "aé" is 61 C3 A9:
        // byte 2 continues, so end steps back to C3 at 1, and "a" is left.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
    }
    return text;
}

std::optional<std::string> text(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    // Only a real string counts; a number is not turned into text.
    if (inner.userType() != QMetaType::QString) {
        return std::nullopt;
    }
    return cut(inner.toString());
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
    // Within the limit together, since they are shown joined.
    std::vector<std::string> result;
    std::size_t size = 0;
    for (const auto& piece : list) {
        if (size >= MediaPlayers::textLimit) {
            break;
        }
        result.push_back(cut(piece.left(static_cast<qsizetype>(MediaPlayers::textLimit - size))));
        size += result.back().size();
    }
    return result;
}

// A count of microseconds, when it is one: not infinite nor NaN, and within what the count holds
// (converting anything else is undefined).
std::optional<std::chrono::microseconds> microseconds(double count) {
    // 2^63, the first value past the count's range.
    constexpr double beyond = 9223372036854775808.0;
    // The bounds differ because -2^63 itself fits the count, while 2^63 is one too many.
    if (!std::isfinite(count) || count >= beyond || count < -beyond) {
        return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<std::int64_t>(count));
}

// Players write times as any integer type, some as a double.
std::optional<std::chrono::microseconds> microseconds(const QVariant& value) {
    const QVariant inner = unwrapped(value);
    // Chosen by type, since toLongLong() would also accept a string of digits.
    switch (inner.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            break;
        case QMetaType::Double:
            return microseconds(inner.toDouble());
        default:
            return std::nullopt;
    }
    bool ok = false;
    const auto count = inner.toLongLong(&ok);
    return ok ? std::optional(std::chrono::microseconds(count)) : std::nullopt;
}

}  // namespace

// What is known of one name: what it last answered or announced.
struct MprisMediaPlayers::Player {
    QString owner;  // its unique name, once the bus told
    // Replaced whole by each GetAll answer, and merged key by key from signals in between.
    QVariantMap properties;
    std::optional<std::string> desktopEntry;
    // Where the player was at `positionRead`; positionNow() works out the present position from
    // the two.
    std::optional<std::chrono::microseconds> position;
    SteadyClock::time_point positionRead;
    // Stays true while a later question is on its way, so state() keeps giving the last answer
    // meanwhile.
    bool answered = false;
    bool silent = false;  // its last question timed out
    // Set when the question is sent, not when it is answered, so an entry asks for it once; later
    // changes come by signal.
    bool desktopAsked = false;
    // The question on its way (0: none) and how many of its replies are still to come.
    int question = 0;
    int awaiting = 0;
    bool questionTimedOut = false;
    bool questionFailed = false;

    // How fast the position moves on: none unless it plays.
    double rate() const {
        // A missing status compares unequal too, so it counts as not playing.
        if (text(properties.value("PlaybackStatus")) != "Playing") {
            return 0;
        }
        const QVariant rate = unwrapped(properties.value("Rate"));
        // A missing, unreadable or infinite rate counts as normal speed.
        const double value = rate.canConvert<double>() && rate.isValid() ? rate.toDouble() : 1.0;
        return std::isfinite(value) ? value : 1.0;
    }
    // The position now, from the one read last; none when a player's numbers take it past what
    // a position can be.
    std::optional<std::chrono::microseconds> positionNow() const {
        if (!position) {
            return std::nullopt;
        }
        // Read at 10 s, two seconds ago, at rate 1.5: 10,000,000 + 3,000,000 gives 13 s.
        const std::chrono::duration<double, std::micro> moved =
            (SteadyClock::now() - positionRead) * rate();
        return microseconds(static_cast<double>(position->count()) + moved.count());
    }
};

// Receives the bus's signals on the main thread.
class MprisMediaPlayers::Listener : public QObject {
    Q_OBJECT

  public:
    explicit Listener(MprisMediaPlayers& players) : players_(players) {}

  public slots:
    void propertiesChanged(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        if (arguments.size() >= 2) {
            // The service of a signal is the sender's unique name, not its MPRIS name, which is
            // why each player keeps its owner.
            players_.propertiesChanged(message.service(), arguments.at(0).toString(),
                                       map(arguments.at(1)));
        }
    }
    void nameOwnerChanged(const QString& name, const QString&, const QString& owner) {
        if (!name.startsWith(qt(MediaPlayers::namePrefix))) {
            return;
        }
        // Another owner is another player, asked afresh.
        players_.players_.erase(name);
        // An empty owner means the name has left the bus, so its entry stays erased. Otherwise the
        // owner is stored before asking, which spares ask() the GetNameOwner call.
        if (!owner.isEmpty()) {
            players_.players_[name].owner = owner;
            players_.ask(name);
        }
    }

  private:
    MprisMediaPlayers& players_;
};

MprisMediaPlayers::MprisMediaPlayers(QDBusConnection bus, std::chrono::milliseconds callLimit)
    : bus_(std::move(bus)),
      callLimit_(static_cast<int>(callLimit.count())),
      listener_(std::make_unique<Listener>(*this)) {
    // The empty service name lets the signal in from any sender; propertiesChanged() then picks
    // the players by owner.
    bus_.connect(QString(), path, propertiesInterface, "PropertiesChanged", listener_.get(),
                 SLOT(propertiesChanged(QDBusMessage)));
    bus_.connect(busService, busPath, busService, "NameOwnerChanged", listener_.get(),
                 SLOT(nameOwnerChanged(QString, QString, QString)));
}

// Defined here because Listener and Player are complete types only in this file, and destroying
// the members needs them whole.
MprisMediaPlayers::~MprisMediaPlayers() = default;

std::vector<std::string> MprisMediaPlayers::names() {
    const auto reply =
        bus_.call(QDBusMessage::createMethodCall(busService, busPath, busService, "ListNames"),
                  QDBus::Block, callLimit_);
    std::vector<std::string> names;
    // A failed call gives no names, but leaves the stored players as they are.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return names;
    }
    const auto listed = reply.arguments().front().toStringList();
    for (const auto& name : listed) {
        if (name.startsWith(qt(namePrefix)) && name.size() > qt(namePrefix).size()) {
            names.push_back(name.toStdString());
        }
    }
    // state() makes an entry for whatever name it is given; this drops those no longer on the bus.
    std::erase_if(players_, [&](const auto& player) { return !listed.contains(player.first); });
    std::sort(names.begin(), names.end());
    return names;
}

// The first call for a name normally returns none: it only sends the question, and observers are
// notified once the player has answered.
std::optional<MediaPlayerState> MprisMediaPlayers::state(const std::string& name) {
    const QString key = qt(name);
    // Asked again each time, for the position and for players that announce nothing.
    ask(key);
    const auto& player = players_[key];
    if (!player.answered) {
        return std::nullopt;
    }
    const QVariantMap metadata = map(player.properties.value("Metadata"));
    MediaPlayerState state;
    state.status = text(player.properties.value("PlaybackStatus")).value_or("Stopped");
    state.title = text(metadata.value("xesam:title"));
    state.artists = texts(metadata.value("xesam:artist"));
    state.album = text(metadata.value("xesam:album"));
    state.length = microseconds(metadata.value("mpris:length"));
    state.position = player.positionNow();
    state.artUrl = text(metadata.value("mpris:artUrl"));
    state.desktopEntry = player.desktopEntry;
    return state;
}

void MprisMediaPlayers::ask(const QString& name) {
    auto& player = players_[name];
    if (player.silent || player.question != 0) {
        return;
    }
    // The counter is shared by all players and starts from 1, so 0 can mean none. A late reply
    // can't match a newer question, even if the entry was erased and made again in between.
    player.question = ++questions_;
    player.questionTimedOut = false;
    player.questionFailed = false;
    auto getAll = QDBusMessage::createMethodCall(name, path, propertiesInterface, "GetAll");
    getAll << playerInterface;
    askPlayer(name, getAll, [](Player& asked, const std::optional<QVariant>& value) {
        if (!value) {
            // Only GetAll marks the question as failed; the old properties are kept.
            asked.questionFailed = true;
            return;
        }
        asked.properties = map(*value);
        asked.position = microseconds(asked.properties.value("Position"));
        asked.positionRead = SteadyClock::now();
    });
    if (!player.desktopAsked) {
        player.desktopAsked = true;
        askPlayer(name, propertyCall({name, path, rootInterface, QStringLiteral("DesktopEntry")}),
                  [](Player& asked, const std::optional<QVariant>& value) {
                      if (value) {
                          asked.desktopEntry = text(*value);
                      }
                  });
    }
    // Not counted in `awaiting`, so a slow or failed reply here doesn't hold up the question.
    if (player.owner.isEmpty()) {
        // The owner, for telling which names a signal speaks for when none of them answers.
        auto owner =
            QDBusMessage::createMethodCall(busService, busPath, busService, "GetNameOwner");
        owner << name;
        callThen(
            bus_, owner, listener_.get(),
            [this, name](const BusAnswer& answer) {
                const auto found = players_.find(name);
                if (found != players_.end() && found->second.owner.isEmpty() && answer.value) {
                    found->second.owner = answer.value->toString();
                }
            },
            callLimit_);
    }
}

// One of the question's calls; the question is answered once all of them are, unless the name
// changed hands or was asked afresh meanwhile.
void MprisMediaPlayers::askPlayer(const QString& name, const QDBusMessage& call, Take take) {
    auto& player = players_[name];
    ++player.awaiting;
    callThen(
        bus_, call, listener_.get(),
        [this, name, question = player.question, take = std::move(take)](const BusAnswer& answer) {
            const auto found = players_.find(name);
            // The entry may have been erased or replaced since the call went out, so it is looked
            // up again and the reply dropped if it belongs to another question.
            if (found == players_.end() || found->second.question != question) {
                return;
            }
            auto& asked = found->second;
            if (answer.value) {
                asked.owner = answer.sender;
                take(asked, answer.value);
            } else if (answer.timedOut()) {
                asked.questionTimedOut = true;
            } else {
                take(asked, std::nullopt);
            }
            if (--asked.awaiting == 0) {
                answered(name, question);
            }
        },
        callLimit_);
}

void MprisMediaPlayers::answered(const QString& name, int question) {
    auto& player = players_[name];
    if (player.question != question) {
        return;
    }
    // Closed before notify(), so that an observer calling state() can send the next question.
    player.question = 0;
    const bool before = player.answered;
    player.silent = player.questionTimedOut;
    player.answered = !player.questionTimedOut && !player.questionFailed;
    // A player that comes is news; a state asked again is taken in at the next question.
    if (player.answered && !before) {
        notify();
    }
}

void MprisMediaPlayers::propertiesChanged(const QString& owner, const QString& interface,
                                          const QVariantMap& changed) {
    if (interface != playerInterface && interface != rootInterface) {
        return;
    }
    // One owner may hold several names, so the search goes on after a match.
    for (auto& [name, player] : players_) {
        if (player.owner != owner) {
            continue;
        }
        if (interface == rootInterface) {
            if (changed.contains("DesktopEntry")) {
                player.desktopEntry = text(changed.value("DesktopEntry"));
            }
            continue;
        }
        // Settled with the old status and rate before the new ones are merged. A player at 60 s,
        // read 5 s ago and now pausing, is fixed at 65 s; merged first, its rate would be 0 and it
        // would fall back to 60 s.
        player.position = player.positionNow();
        player.positionRead = SteadyClock::now();
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            player.properties[it.key()] = it.value();
        }
        // A position the player sends itself replaces the one worked out above.
        if (changed.contains("Position")) {
            player.position = microseconds(changed.value("Position"));
        }
        // Cleared first, since ask() returns at once for a silent player.
        player.silent = false;
        ask(name);
    }
    // Told once, after the loop, because an observer may call names(), which can erase entries the
    // loop would still be walking over.
    if (interface == playerInterface) {
        notify();
    }
}

void MprisMediaPlayers::notify() {
    // A copy: an observer may observe again.
    const auto current = observers_;
    for (const auto& changed : current) {
        changed();
    }
}

bool MprisMediaPlayers::call(const std::string& name, std::string_view method) {
    const auto known = players_.find(qt(name));
    // A player known to be silent is refused at once rather than waited for again.
    if (known != players_.end() && known->second.silent) {
        return false;
    }
    const auto reply =
        bus_.call(QDBusMessage::createMethodCall(qt(name), path, playerInterface, qt(method)),
                  QDBus::Block, callLimit_);
    // Only a timeout makes the player silent; one that answers with an error can still be called.
    if (known != players_.end() && reply.type() == QDBusMessage::ErrorMessage &&
        BusAnswer{std::nullopt, QDBusError(reply), {}}.timedOut()) {
        known->second.silent = true;
    }
    return reply.type() == QDBusMessage::ReplyMessage;
}

void MprisMediaPlayers::observe(std::function<void()> changed) {
    // Nothing here removes an observer, so what it captures must stay valid for as long as
    // notifications can come.
    observers_.push_back(std::move(changed));
}

}  // namespace brindlex

#include "mpris_media_players.moc"
