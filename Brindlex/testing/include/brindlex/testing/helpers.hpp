#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brindlex::testing {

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
