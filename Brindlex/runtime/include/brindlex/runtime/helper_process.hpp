#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <brindlex/runtime/subprocess.hpp>
#include <vesk/expected.hpp>

namespace brindlex {

// A helper program of the app's own that stays running between requests, so that a request costs
// no process start: each request is written to its standard input, each answer read as a line of
// its standard output within a time limit. A helper that misses the limit, or prints a line longer
// than the bound, is killed with its process group; one that ended or was killed is started again
// with the next request, with nothing of the last one's output. Its standard error goes to the
// null device, as for every tool.
//
// One thread at a time makes requests; `stop` may come from any.
class HelperProcess {
  public:
    enum class Failure : std::uint8_t {
        notStarted,  // it could not be started
        stopped,     // `stop` came first
        timedOut,    // not done within the limit: killed
        ended,       // it ended, or closed its input or output
        tooLong,     // a line longer than the bound: killed
    };

    explicit HelperProcess(Command command, std::size_t maxLine = std::size_t{1} << 20);
    // Kills a helper that runs; it is reaped in the background.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Writes the whole request, first starting the helper when none runs.
    vesk::expected<void, Failure> send(std::string_view request, std::chrono::milliseconds limit);
    // The helper's next line, without its line feed.
    vesk::expected<std::string, Failure> readLine(std::chrono::milliseconds limit);
    // Kills the helper at once, from any thread, so that a call waiting for it returns, and starts
    // none again.
    void stop();

    // The running helper's process id; none before the first request and after an end.
    std::optional<pid_t> pid() const;

  private:
    // Kills the helper and forgets it and its output.
    void end();

    const Command command_;
    const std::size_t maxLine_;
    const int wake_;            // an eventfd that `stop` makes readable
    std::string buffered_;      // read, not yet handed out
    mutable std::mutex mutex_;  // guards child_ and stopped_ against `stop`; never held in a wait
    std::optional<Subprocess> child_;
    bool stopped_ = false;
};

}  // namespace brindlex
