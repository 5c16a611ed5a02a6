#pragma once

// Runs the built hook command as Claude Code does: a child process with the hook JSON on standard
// input, in a home folder of the test's own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hook_test {

struct HookCall {
    HookCall(std::vector<std::string> args, std::string input, std::optional<std::string> home)
        : args(std::move(args)), input(std::move(input)), home(std::move(home)) {}

    std::vector<std::string> args;  // after the program name
    std::string input;
    std::optional<std::string> home;  // HOME; unset when absent
    std::vector<std::string> env;     // further NAME=value entries
    bool close_stdout = false;        // the reader of standard output has gone away
    bool keep_input_open = false;     // the input never ends: its writer stays after writing it
    // Far beyond the event limit, far below the permission limit: a run that needs it has hung.
    std::chrono::seconds deadline{60};
};

struct HookRun {
    bool finished = false;  // ended on its own before the deadline; otherwise it was killed
    int exit_status = -1;   // -1 unless it exited normally
    std::string out;
    std::string err;
    std::size_t input_taken = 0;  // bytes of the input that went into the pipe
};

HookRun run_hook(const HookCall& call);

// A temporary home folder with the app's address file below it; removed with the object.
class HookHome {
  public:
    HookHome();
    ~HookHome();
    HookHome(const HookHome&) = delete;
    HookHome& operator=(const HookHome&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path config_path() const;

    void write_config(std::string_view text) const;
    // As the app writes it: compact, port first.
    void write_config(std::uint16_t port, std::string_view token) const;

  private:
    std::string path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace hook_test
