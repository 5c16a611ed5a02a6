#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <brindlex/runtime/subprocess.hpp>

namespace brindlex::testing {

// The first of the tools (absolute path, Debian package) that is not installed, written for a
// skip message; none when all are.
std::optional<std::string> missingTools(
    std::initializer_list<std::pair<const char*, const char*>> tools);

// Ends a child started for a test or a benchmark and waits for it, at most a few seconds.
void stopChild(std::optional<Subprocess>& child);

// A PulseAudio server of its own, reachable only through a socket in the folder it is given and
// keeping its state there (native protocol, anonymous access), with one null sink named "one" and
// two null sources, "mic1" and "mic2". Stopped when the object goes. For tests and benchmarks,
// which skip when `missing` names something.
class PulseServer {
  public:
    static std::optional<std::string> missing();

    // Throws when the server does not come up within 10 s.
    explicit PulseServer(std::filesystem::path folder);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The server string for clients, as PULSE_SERVER takes it.
    const std::string& address() const { return address_; }
    // A cookie for clients, as PULSE_COOKIE takes it, so that they make none in the home folder.
    std::filesystem::path cookie() const { return folder_ / "cookie"; }
    // How long the server took to accept clients.
    std::chrono::milliseconds startTime() const { return startTime_; }
    // Ends the server and starts a new one in its place, as after a crash.
    void restart();

    // pactl's output against the server; none when the run fails.
    std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;

  private:
    void start();

    std::filesystem::path folder_;
    std::string address_;
    std::optional<Subprocess> server_;
    std::chrono::milliseconds startTime_{};
};

}  // namespace brindlex::testing
