#include <brindlex/single-instance/single_instance.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/home.hpp>
#include <vesk/util/fd.hpp>

namespace brindlex {

namespace {

namespace fs = std::filesystem;

constexpr QByteArrayView activateLine = "activate\n";
// The running instance's answer: only an answer tells that it runs, since the system queues a
// connection to a socket that is listened on even when its process is stuck (a thread in a hung
// mount's call, a crash that did not end it).
constexpr QByteArrayView activatedLine = "activated\n";

std::string errorText(int error) {
    return std::generic_category().message(error);
}

std::string refusal(const fs::path& folder, const std::string& why) {
    return "Brindlex cannot keep its single-instance lock in " + folder.string() + ": " + why +
           " (it needs a folder of this user's, not a link, with mode 0700)";
}

// The folder, opened, when it is the user's alone; else why not. Checked on the opened folder
// itself, so that what is checked is what the lock is made in.
vesk::expected<vesk::util::Fd, std::string> openPrivate(const fs::path& folder) {
    if (!folder.is_absolute()) {
        return vesk::unexpected(std::string("it is not an absolute path"));
    }
    vesk::util::Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR) {
            return vesk::unexpected(errorText(error));
        }
        struct stat link {};
        return vesk::unexpected(std::string(
            ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? "it is a link"
                                                                         : "it is not a folder"));
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        return vesk::unexpected(errorText(errno));
    }
    if (status.st_uid != ::geteuid()) {
        return vesk::unexpected("it belongs to user ID " + std::to_string(status.st_uid));
    }
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
        return vesk::unexpected("others have access to it (mode " + std::string(mode) + ")");
    }
    return opened;
}

// Makes `folder` and the folders above it that are missing, each for the user alone as the base
// directory rules ask. The error of making `folder` itself, or 0.
int makeFolders(const fs::path& folder) {
    int error = 0;
    fs::path made;
    for (const auto& part : folder) {
        made /= part;
        error = ::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
    }
    return error;
}

const std::string socketName = std::string(bundleIdentifier) + ".socket";

// The socket's address through the opened folder: a socket's path holds 107 bytes at most, which
// a long home's state folder alone would pass, and the folder so named is the one checked.
QString socketPath(const vesk::util::Fd& folder) {
    return QString::fromStdString("/proc/self/fd/" + std::to_string(folder.get()) + "/" +
                                  socketName);
}

// Asks the instance that holds the lock to show itself; else why not, a message for the user. It
// listens from right after it took the lock, so a moment's retry covers a start that races with
// its own, and answers once its event loop runs.
vesk::expected<void, std::string> askToActivate(const vesk::util::Fd& folder,
                                                const fs::path& shown) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    QLocalSocket socket;
    bool connected = false;
    do {
        socket.connectToServer(socketPath(folder));
        connected = socket.waitForConnected(500);
        if (!connected) {
            std::this_thread::sleep_for(20ms);
        }
    } while (!connected && std::chrono::steady_clock::now() < deadline);
    bool answered = false;
    if (connected) {
        socket.write(activateLine.data(), activateLine.size());
        // Runs events meanwhile: the instance may live in this very thread (the tests' does).
        QEventLoop loop;
        QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
            if (socket.canReadLine()) {
                answered = socket.readLine() == activatedLine;
                loop.quit();
            }
        });
        QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now())),
                           &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!answered) {
        return vesk::unexpected("Brindlex runs already but does not answer on " +
                                (shown / socketName).string());
    }
    return {};
}

}  // namespace

struct SingleInstance::Listener {
    // Open while the server listens, since its address goes through it.
    vesk::util::Fd folder;
    QLocalServer server;
    std::function<void()> activated;
};

vesk::expected<fs::path, std::string> SingleInstance::defaultFolder() {
    // Never $XDG_RUNTIME_DIR, which a desktop session has and ssh, su or cron do not: starts from
    // both would each take a lock of their own. Nor a folder in /tmp that another user may have
    // made first.
    const auto state = stateFolder();
    if (!state || !state->is_absolute()) {
        return vesk::unexpected(
            std::string("Brindlex has no folder for its single-instance lock: neither "
                        "XDG_STATE_HOME nor HOME is an absolute path"));
    }
    const fs::path folder = *state / bundleIdentifier;
    if (const int error = makeFolders(folder); error != 0) {
        return vesk::unexpected(refusal(folder, "it cannot be made: " + errorText(error)));
    }
    if (auto opened = openPrivate(folder); !opened) {
        return vesk::unexpected(refusal(folder, opened.error()));
    }
    return folder;
}

vesk::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const fs::path& folder) {
    auto opened = openPrivate(folder);
    if (!opened) {
        return vesk::unexpected(refusal(folder, opened.error()));
    }
    const std::string lockName = std::string(bundleIdentifier) + ".lock";
    const int lock =
        ::openat(opened->get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        return vesk::unexpected(refusal(folder, "no lock can be made in it: " + errorText(errno)));
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        if (auto asked = askToActivate(*opened, folder); !asked) {
            return vesk::unexpected(std::move(asked).error());
        }
        return nullptr;
    }
    auto listener = std::make_unique<Listener>();
    listener->folder = std::move(*opened);
    const QString path = socketPath(listener->folder);
    QLocalServer::removeServer(path);  // left behind by a run that ended without cleaning up
    listener->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!listener->server.listen(path)) {
        qWarning("Brindlex cannot listen on %s: %s", (folder / socketName).c_str(),
                 qPrintable(listener->server.errorString()));
    }
    Listener* raw = listener.get();
    QObject::connect(&raw->server, &QLocalServer::newConnection, &raw->server, [raw] {
        while (QLocalSocket* socket = raw->server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto read = [raw, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == activateLine) {
                        if (raw->activated) {
                            raw->activated();
                        }
                        socket->write(activatedLine.data(), activatedLine.size());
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
    ::close(lock_);
}

void SingleInstance::onActivation(std::function<void()> activated) {
    listener_->activated = std::move(activated);
}

}  // namespace brindlex
