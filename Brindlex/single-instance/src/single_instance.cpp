#include <brindlex/single-instance/single_instance.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/home.hpp>
#include <vesk/util/fd.hpp>

namespace brindlex {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view activateCommand = "activate";
// The running instance's answer: only an answer tells that it runs, since the system queues a
// connection to a socket that is listened on even when its process is stuck (a thread in a hung
// mount's call, a crash that did not end it).
constexpr std::string_view activatedLine = "activated\n";
// Desktops' activation tokens and startup ids are far shorter; the bound keeps a line short.
constexpr std::size_t tokenLimit = 512;
// Calls answered at once; a later start's call lasts a moment.
constexpr qsizetype callLimit = 64;
// The longest line either side sends: "activate <token>\n".
constexpr std::size_t lineLimit = activateCommand.size() + 1 + tokenLimit + 1;

// Whether `token` can be a desktop's: the line's separator and end, and anything a desktop does
// not put in one, cannot.
bool isToken(std::string_view token) {
    return !token.empty() && token.size() <= tokenLimit &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

std::string activateLine(std::string_view token) {
    return std::string(activateCommand) + (isToken(token) ? " " + std::string(token) : "") + "\n";
}

// The token a line asks to show the app with, "" for none or one that cannot be a token; nothing
// when the line does not ask.
std::optional<std::string> activationOf(std::string_view line) {
    line.remove_suffix(1);  // its end
    if (!line.starts_with(activateCommand)) {
        return std::nullopt;
    }
    line.remove_prefix(activateCommand.size());
    if (line.empty()) {
        return "";
    }
    if (!line.starts_with(' ')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    return isToken(line) ? std::string(line) : "";
}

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
sockaddr_un socketAddress(const vesk::util::Fd& folder) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

const sockaddr* asSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

vesk::util::Fd localSocket() {
    return vesk::util::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// Sends all of `line` on a socket that cannot block; a line this short fits its buffer.
bool sendLine(const vesk::util::Fd& socket, std::string_view line) {
    return ::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
}

// At most this much of one call is read per turn of the event loop: a peer that writes without
// end is read on in the next turn, while the other events wait their turn too.
constexpr std::size_t readPerTurn = 16 * 1024;

// Reads what has come, up to `readPerTurn`, and moves the complete lines out of `buffer` into
// `lines`. False once the peer is gone, or has sent a line longer than ours can be, so that no
// peer makes this process hold an endless line.
bool receiveLines(const vesk::util::Fd& socket, std::string& buffer,
                  std::vector<std::string>& lines) {
    char chunk[256];
    for (std::size_t received = 0; received < readPerTurn;) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        received += static_cast<std::size_t>(got);
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            if (end >= lineLimit) {
                return false;
            }
            lines.push_back(buffer.substr(0, end + 1));
            buffer.erase(0, end + 1);
        }
        if (buffer.size() >= lineLimit) {
            return false;
        }
    }
    return true;
}

// A connection to the instance's socket, retried for a moment: the instance listens from right
// after it took the lock, so a start that races with its own finds it listening soon. Connected
// without blocking, so that a socket whose queue a stuck instance let fill up cannot hold it.
vesk::util::Fd connectWithin(const vesk::util::Fd& folder,
                             std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono_literals;
    const sockaddr_un address = socketAddress(folder);
    for (;;) {
        vesk::util::Fd socket = localSocket();
        if (socket && ::connect(socket.get(), asSockaddr(address), sizeof address) == 0) {
            return socket;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Asks the instance that holds the lock to show itself; else why not, a message for the user. It
// answers once its event loop runs.
vesk::expected<void, std::string> askToActivate(const vesk::util::Fd& folder, const fs::path& shown,
                                                std::string_view token) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const vesk::util::Fd socket = connectWithin(folder, deadline);
    bool answered = false;
    if (socket && sendLine(socket, activateLine(token))) {
        // Runs events meanwhile: the instance may live in this very thread (the tests' does).
        QEventLoop loop;
        QSocketNotifier readable(socket.get(), QSocketNotifier::Read);
        std::string buffer;
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
            std::vector<std::string> lines;
            const bool open = receiveLines(socket, buffer, lines);
            if (!lines.empty()) {
                answered = lines.front() == activatedLine;
                loop.quit();
            } else if (!open) {
                loop.quit();
            }
        });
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

// One later start's call: it is answered for each line that asks, and ends with the peer.
class Call final : public QObject {
  public:
    // `ask` takes the token of each line that asks.
    Call(vesk::util::Fd socket, std::function<void(std::string)> ask, QObject& parent)
        : QObject(&parent),
          socket_(std::move(socket)),
          readable_(socket_.get(), QSocketNotifier::Read),
          ask_(std::move(ask)) {
        connect(&readable_, &QSocketNotifier::activated, this, &Call::read);
    }

  private:
    void read() {
        std::vector<std::string> lines;
        const bool open = receiveLines(socket_, buffer_, lines);
        for (const std::string& line : lines) {
            if (auto token = activationOf(line)) {
                ask_(std::move(*token));
                sendLine(socket_, activatedLine);
            }
        }
        if (!open) {
            // Not at once: this is the notifier's own signal.
            readable_.setEnabled(false);
            deleteLater();
        }
    }

    vesk::util::Fd socket_;
    QSocketNotifier readable_;
    std::function<void(std::string)> ask_;
    std::string buffer_;
};

// The listening socket in `folder`, for the user alone; else the error number. What is left there
// by a run that ended without cleaning up is replaced: the lock is held, so nobody listens on it.
vesk::expected<vesk::util::Fd, int> listenIn(const vesk::util::Fd& folder) {
    vesk::util::Fd socket = localSocket();
    if (!socket) {
        return vesk::unexpected(errno);
    }
    ::unlinkat(folder.get(), socketName.c_str(), 0);
    const sockaddr_un address = socketAddress(folder);
    // Mode 0600 before it listens: until then, nobody can call.
    if (::bind(socket.get(), asSockaddr(address), sizeof address) != 0 ||
        ::fchmodat(folder.get(), socketName.c_str(), 0600, 0) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return vesk::unexpected(errno);
    }
    return socket;
}

}  // namespace

struct SingleInstance::Listener {
    ~Listener() {
        if (socket) {
            ::unlinkat(folder.get(), socketName.c_str(), 0);
        }
    }

    void accept() {
        for (;;) {
            vesk::util::Fd call(
                ::accept4(socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!call) {
                return;
            }
            // Calls kept open beyond the limit would only use up the process's descriptors: the
            // oldest goes.
            if (const auto open = calls.children(); open.size() >= callLimit) {
                delete open.front();
            }
            new Call(
                std::move(call), [this](std::string token) { ask(std::move(token)); }, calls);
        }
    }

    // However many asked since the last turn of the event loop, the app shows itself once, with
    // the newest token that can be one: a flood of calls costs one showing per turn, and the
    // start that came last, whose window the user is in, is the one the panel comes forward for.
    void ask(std::string token) {
        const bool handedOn = !pending;
        if (handedOn || !token.empty()) {
            pending = std::move(token);
        }
        if (handedOn) {
            QTimer::singleShot(0, &calls, [this] {
                std::string token = std::move(*pending);
                pending.reset();
                if (activated) {
                    activated(std::move(token));
                }
            });
        }
    }

    // Open while the socket listens, since its address goes through it.
    vesk::util::Fd folder;
    vesk::util::Fd socket;
    std::unique_ptr<QSocketNotifier> incoming;
    std::function<void(std::string)> activated;
    // The activation asked for since it was last handed on, if any.
    std::optional<std::string> pending;
    // The calls being answered, which go before the callback they hold, with the activation
    // waiting for its turn.
    QObject calls;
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
    const fs::path& folder, std::string_view activationToken) {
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
        if (auto asked = askToActivate(*opened, folder, activationToken); !asked) {
            return vesk::unexpected(std::move(asked).error());
        }
        return nullptr;
    }
    auto listener = std::make_unique<Listener>();
    listener->folder = std::move(*opened);
    if (auto socket = listenIn(listener->folder); socket) {
        listener->socket = std::move(*socket);
        listener->incoming =
            std::make_unique<QSocketNotifier>(listener->socket.get(), QSocketNotifier::Read);
        Listener* raw = listener.get();
        QObject::connect(listener->incoming.get(), &QSocketNotifier::activated,
                         listener->incoming.get(), [raw] { raw->accept(); });
    } else {
        qWarning("Brindlex cannot listen on %s: %s", (folder / socketName).c_str(),
                 errorText(socket.error()).c_str());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock, std::move(listener)));
}

SingleInstance::SingleInstance(int lock, std::unique_ptr<Listener> listener)
    : lock_(lock), listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
    listener_.reset();  // removes the socket while the lock still guards it
    ::close(lock_);
}

void SingleInstance::onActivation(std::function<void(std::string activationToken)> activated) {
    listener_->activated = std::move(activated);
}

}  // namespace brindlex
