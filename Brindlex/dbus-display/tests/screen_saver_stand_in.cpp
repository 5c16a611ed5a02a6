// GNOME Shell's screen saver as a session bus starts it the first time its name is called: takes
// "org.gnome.ScreenSaver" on the bus that started it, appends "SetActive true" (or false) to the
// file named on its command line at each call, and ends with the bus.
#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

class ScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.ScreenSaver")

  public:
    explicit ScreenSaver(std::string record) : record_(std::move(record)) {}

  public slots:
    void SetActive(bool active) {
        std::ofstream(record_, std::ios::app)
            << "SetActive " << (active ? "true" : "false") << '\n';
    }

  private:
    std::string record_;
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_STARTER_ADDRESS"), "starter");
    ScreenSaver saver(argv[1]);
    if (!bus.registerObject("/org/gnome/ScreenSaver", &saver, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.gnome.ScreenSaver")) {
        std::fprintf(stderr, "the stand-in cannot take its name on the bus\n");
        return 1;
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&bus] {
        if (!bus.isConnected()) {
            QCoreApplication::quit();
        }
    });
    watch.start(100);
    return QCoreApplication::exec();
}

#include "screen_saver_stand_in.moc"
