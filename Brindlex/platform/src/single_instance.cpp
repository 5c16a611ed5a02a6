/*
 * Keeps the app to one instance with a file lock that decides who runs and a local socket that
 * carries the wish to be shown. claim() either takes the lock and then listens, or finds it taken,
 * sends one line to the holder and returns null. The holder's event loop reads that line and calls
 * what onActivation() stored. The socket is touched only under the lock, from its replacement at
 * the start to its removal at the end.
 */
#include <brindlex/platform/single_instance.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <brindlex/platform/bundle.hpp>

namespace brindlex {

namespace {

// The newline belongs to the message: the receiver waits for a whole line, and readLine() keeps
// the newline in what is compared.
constexpr QByteArrayView activateLine = "activate\n";

std::filesystem::path lockPath(const std::filesystem::path& folder) {
    return folder / (std::string(bundleIdentifier) + ".lock");
}

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / (std::string(bundleIdentifier) + ".socket")).string());
}

// Asks the instance that holds the lock to show itself. It listens from right after it took the
// lock, so a moment's retry covers a start that races with its own.
void askToActivate(const QString& path) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    QLocalSocket socket;
    // A refused connection returns at once, hence the pause between tries. The time is checked
    // after a try, so at least one is made and the last may run past the three seconds.
    do {
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(activateLine.data(), activateLine.size());
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    qWarning("Brindlex runs already but does not answer on %s", qPrintable(path));
}

}  // namespace

struct SingleInstance::Listener {
    QLocalServer server;
    std::function<void()> activated;
};

std::filesystem::path SingleInstance::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder) {
    // The lock belongs to the open file, which a child process would inherit; without O_CLOEXEC a
    // child that outlives the app would keep the next start out.
    const int lock = ::open(lockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        qWarning("cannot keep Brindlex to one instance: no lock in %s", folder.c_str());
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, nullptr));
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        askToActivate(socketPath(folder));
        return nullptr;
    }
    auto listener = std::make_unique<Listener>();
    const QString path = socketPath(folder);
    // Must come after the lock is taken: before that, the socket removed could be the one a
    // running instance listens on.
    QLocalServer::removeServer(path);  // left behind by a run that ended without cleaning up
    listener->server.setSocketOptions(QLocalServer::UserAccessOption);
    // A failure here is only logged: the lock still keeps other starts out, but they cannot bring
    // this instance forward.
    if (!listener->server.listen(path)) {
        qWarning("Brindlex cannot listen on %s: %s", qPrintable(path),
                 qPrintable(listener->server.errorString()));
    }
    Listener* raw = listener.get();
    QObject::connect(&raw->server, &QLocalServer::newConnection, &raw->server, [raw] {
        while (QLocalSocket* socket = raw->server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto read = [raw, socket] {
                while (socket->canReadLine()) {
                    // The line is consumed even while no callback is set, so a request that comes
                    // before onActivation() is dropped, not kept for later.
                    if (socket->readLine() == activateLine && raw->activated) {
                        raw->activated();
                    }
                }
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            read();  // what came with the connection
        }
    });
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock, std::move(listener)));
}

SingleInstance::SingleInstance(int lock, std::unique_ptr<Listener> listener)
    : lock_(lock), listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
    listener_.reset();  // removes the socket while the lock still guards it
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

void SingleInstance::onActivation(std::function<void()> activated) {
    // An unguarded claim has no listener, and the callback is then let go unused.
    if (listener_) {
        listener_->activated = std::move(activated);
    }
}

}  // namespace brindlex
