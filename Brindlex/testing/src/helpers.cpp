/*
 * Support code for tests that need a live Qt event loop, real processes and real files. showActive
 * and waitFor go through serveMainQueueUntil, which keeps events flowing while the main thread
 * waits, up to a time limit; runOffMainThread waits without one. TemporaryFolder and
 * ScopedEnvironment undo their change in the destructor, so a test's scope bounds its effect.
 */
#include <brindlex/testing/helpers.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include <brindlex/runtime/main_queue.hpp>

namespace brindlex::testing {

namespace {

class StderrLog final : public LogSink {
  public:
    void write(LogLevel level, std::string_view category, std::string_view message) override {
        std::fprintf(stderr, "log %s %.*s: %.*s\n", level == LogLevel::info ? "info" : "error",
                     static_cast<int>(category.size()), category.data(),
                     static_cast<int>(message.size()), message.data());
    }
};

}  // namespace

LogSink& stderrLog() {
    static StderrLog log;
    return log;
}

void runOffMainThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        // The flag must be set before the empty job is queued: in the other order the loop could
        // take the job, still see false, and then wait for an event that may not come.
        done = true;
        mainQueue().async([] {});  // wakes the loop below once more
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.join();
}

bool waitFor(const std::function<bool()>& condition) {
    return serveMainQueueUntil(condition, std::chrono::seconds(5));
}

bool showActive(QWidget& widget) {
    widget.setGeometry(300, 200, 400, 300);
    widget.show();
    widget.activateWindow();
    widget.setFocus();
    return waitFor([&] { return widget.isActiveWindow() && widget.hasFocus(); });
}

bool serveMainQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Events run before the check, so even a zero limit serves them and tests the condition
        // once.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void awaitEnvironment(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    // peek() gives eof for an empty file and for one that cannot be opened; after 5000 tries the
    // wait ends without telling the caller.
    for (int i = 0; i < 5000 && std::ifstream(path).peek() == std::ifstream::traits_type::eof();
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void stopProcess(pid_t pid) {
    ::kill(pid, SIGSTOP);
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 5000; ++i) {
        std::string stat;
        std::getline(std::ifstream(path), stat);
        // The program's name stands in parentheses and may itself hold a ')', so the last one
        // counts: in "42 (a) b) T 1" the state letter is two characters past it. An empty read, as
        // when the process is gone, ends the wait.
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || stat.substr(nameEnd + 2, 1) == "T") {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

bool endsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos,
                          const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the release below, so a worker that had to be freed still counts as having
    // waited.
    const bool ended = done;
    // A writer that comes and goes lets a reader waiting on a FIFO go on, to read nothing.
    while (!done) {
        for (const auto& fifo : fifos) {
            // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking
            // this loop.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    return ended;
}

// Nothing here accepts on the socket: with `listens` a client can connect but gets no answer,
// without it the connection is refused. The caller owns the descriptor; -1 means failure.
int unansweredSocket(const std::filesystem::path& path, bool listens) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A path as long as sun_path leaves no room for the ending zero, so it is refused rather than
    // cut short.
    if (socket < 0 || path.string().size() >= sizeof(address.sun_path) ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        (listens && ::listen(socket, 8) != 0)) {
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    return socket;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brindlex-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so afterwards `pattern` holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // A variable that was unset leaves saved_ as it is, while one set to an empty string is saved
    // as empty.
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
    }
    put(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    put(name_, saved_);
}

void ScopedEnvironment::put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace brindlex::testing
