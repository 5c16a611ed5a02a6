// A StatusNotifierWatcher of the tests' own, for a private session bus: the part of a D-Bus tray
// host (KDE Plasma, GNOME's AppIndicator extension) that items register with. It owns
// "org.kde.StatusNotifierWatcher", says a host is registered, and for every item that registers
// prints one line of JSON with the item's properties as the host would read them. A line
// "activate X Y" (or "secondary X Y") on its standard input clicks the last item registered, as a
// host does when the user clicks its icon; given before any item registered, the first gets it as
// it registers.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

// One picture of IconPixmap: width, height, and ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

// The pixels of a picture that are not fully transparent: an icon the host would show empty has
// none. The alpha is the first byte of each pixel in network byte order.
int opaquePixels(const IconPixmap& pixmap) {
    int count = 0;
    for (qsizetype i = 0; i + 3 < pixmap.bytes.size(); i += 4) {
        count += pixmap.bytes[i] != 0 ? 1 : 0;
    }
    return count;
}

void print(const QJsonObject& line) {
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

Q_DECLARE_METATYPE(IconPixmap)

class Watcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

    // Clicks the last item registered: "activate" is the primary button, "secondary" the middle.
    // Before any item registered, the click waits for the first, which gets it the moment it
    // registers, as from a user who clicks an icon as soon as it shows.
    void click(const QString& how, int x, int y) {
        if (service_.isEmpty()) {
            early_ = [this, how, x, y] { click(how, x, y); };
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            service_, path_, itemInterface, how == "secondary" ? "SecondaryActivate" : "Activate");
        call << x << y;
        QDBusConnection::sessionBus().send(call);
    }

  public slots:
    // The item's bus name, or the path of an object of the caller's.
    void RegisterStatusNotifierItem(const QString& serviceOrPath) {
        const QString sender = message().service();
        const bool isPath = serviceOrPath.startsWith('/');
        const QString service = isPath ? sender : serviceOrPath;
        const QString path = isPath ? serviceOrPath : QStringLiteral("/StatusNotifierItem");
        items_ << service + path;
        emit StatusNotifierItemRegistered(service + path);
        readProperties(service, path);
        if (early_) {
            std::exchange(early_, {})();
        }
    }

    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

  private:
    // The item's properties, read as a host reads them: all at once, by name.
    void readProperties(const QString& service, const QString& path) {
        service_ = service;
        path_ = path;
        QDBusMessage getAll = QDBusMessage::createMethodCall(
            service, path, "org.freedesktop.DBus.Properties", "GetAll");
        getAll << QString(itemInterface);
        // Asked without waiting: the item may be calling this watcher at the same moment.
        auto* pending =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(getAll), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [service, path, pending] {
            pending->deleteLater();
            print(describe(service + path, pending->reply()));
        });
    }

    static QJsonObject describe(const QString& item, const QDBusMessage& reply) {
        QJsonObject line{{"registered", item}};
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            line.insert("error", reply.errorMessage());
            return line;
        }
        QVariantMap properties;
        reply.arguments().first().value<QDBusArgument>() >> properties;
        for (const char* name : {"Title", "Category", "Status", "Id", "IconName"}) {
            line.insert(name, properties.value(name).toString());
        }
        line.insert("ItemIsMenu", properties.value("ItemIsMenu").toBool());
        QList<IconPixmap> pixmaps;
        properties.value("IconPixmap").value<QDBusArgument>() >> pixmaps;
        QJsonArray sizes;
        for (const IconPixmap& pixmap : pixmaps) {
            sizes.append(QJsonObject{{"width", pixmap.width},
                                     {"height", pixmap.height},
                                     {"bytes", pixmap.bytes.size()},
                                     {"opaque", opaquePixels(pixmap)}});
        }
        line.insert("IconPixmap", sizes);
        return line;
    }

    QString service_;
    QString path_;
    QStringList items_;
    std::function<void()> early_;
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<QList<IconPixmap>>();
    Watcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(watcherName)) {
        std::fprintf(stderr, "the watcher cannot take its name on the session bus\n");
        return 1;
    }
    print({{"ready", true}});

    // Read straight from the descriptor: stdio would buffer lines the notifier no longer sees.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &watcher, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();  // the test has gone
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList words = QString::fromUtf8(pending.left(end)).simplified().split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 3) {
                watcher.click(words[0], words[1].toInt(), words[2].toInt());
            }
        }
    });
    return QCoreApplication::exec();
}

#include "tray_watcher.moc"
