#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/runtime/log.hpp>

class QWidget;

namespace brindlex::testing {

// The app's log on standard error, where a test's output keeps it, rather than in the system log.
LogSink& stderrLog();

// Runs `work` on a thread of its own while the main thread serves the main queue; returns once
// the work has finished. For code that hops to the main thread and waits there.
void runOffMainThread(const std::function<void()>& work);

// Serves the main queue until `condition` holds, at most `limit`; whether it held. For work that
// other threads finish and the main queue reports.
bool serveMainQueueUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the environment of a process that has just been started can be read: the process
// that starts it goes on a moment before the kernel has laid the environment out.
void awaitEnvironment(pid_t pid);

// Stops the process with SIGSTOP and returns once it shows as stopped: the signal takes effect
// only when the process next runs.
void stopProcess(pid_t pid);

// Lets Qt handle its events until the condition holds or 5 s have passed; whether it holds.
bool waitFor(const std::function<bool()>& condition);

// Shows the widget as a window of 400 × 300 pixels at (300, 200), makes it the active one and
// gives it the focus; whether that came about within 5 s.
bool showActive(QWidget& widget);

// The whole text of a file; empty when it cannot be read.
std::string fileContents(const std::filesystem::path& file);
// Writes `text` as the file's whole content, making the folders on its way.
void writeFile(const std::filesystem::path& file, const std::string& text);

// Runs `work` on a thread of its own and waits for it to end: false when it is still at it after
// 10 s, as when it waits on one of the FIFOs for a writer; they are then opened for writing, so
// that it ends all the same.
bool endsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos,
                          const std::function<void()>& work);

// A local socket bound at `path` whose calls nobody takes: what a run that crashed leaves
// (`listens` false), or one that is stuck (true: the system queues the calls). Its descriptor, or
// -1 when it cannot be made.
int unansweredSocket(const std::filesystem::path& path, bool listens);

// A new empty folder, removed with everything in it at the end.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for its lifetime, then puts back what was there. Only while no
// other thread reads the environment.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    static void put(const std::string& name, const std::optional<std::string>& value);

    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace brindlex::testing
