// brindlex-hook: the command Claude Code runs for every hook. It forwards the hook JSON to the
// app's hook server on 127.0.0.1 and, for a permission request, prints the decision that came back.
// It never gets in Claude Code's way: every failure ends in "{}" (permission) or silence (event),
// and the exit status is always 0.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/hook/interface.hpp>

#include "config.hpp"
#include "decision.hpp"
#include "post.hpp"

namespace {

// Claude Code passes one hook's JSON; anything longer is cut here rather than held in full.
constexpr std::size_t INPUT_LIMIT = 4'194'304;

// Each covers the whole run, reading the input included: Claude Code gives a hook 130 s and 5 s.
constexpr std::chrono::seconds PERMISSION_LIMIT{120};
constexpr std::chrono::seconds EVENT_LIMIT{2};

using Clock = std::chrono::steady_clock;

constexpr std::string_view USAGE =
    "usage: brindlex-hook permission|event  (reads the hook JSON on stdin)\n";

struct Input {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view bytes() const { return {data.get(), size}; }
};

// Waits until standard input can be read; false once `deadline` has passed.
bool input_ready(Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads standard input to its end or to INPUT_LIMIT, whichever comes first; none when that fails
// or the input has not ended by `deadline` (a writer that never closes it must not hold the run).
// The buffer is left uninitialised so that a small input touches only the pages it fills.
std::optional<Input> read_input(Clock::time_point deadline) {
    Input input{std::unique_ptr<char[]>(new char[INPUT_LIMIT]), 0};
    while (input.size < INPUT_LIMIT) {
        if (!input_ready(deadline)) {
            return std::nullopt;
        }
        const ssize_t n =
            ::read(STDIN_FILENO, input.data.get() + input.size, INPUT_LIMIT - input.size);
        if (n > 0) {
            input.size += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return input;
}

// Writes all of `text`; a failure is ignored, as Claude Code has nothing better to hear.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone away must not turn into a death by signal and a non-zero status.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string_view mode = argc > 1 ? argv[1] : "";
    const Clock::time_point deadline =
        Clock::now() + (mode == "permission" ? PERMISSION_LIMIT : EVENT_LIMIT);
    try {
        const std::optional<Input> input = read_input(deadline);
        // Without the input there is nothing to forward, so the address file is not even read.
        const std::optional<hook::Config> config =
            input ? hook::load_config() : std::optional<hook::Config>();
        if (mode == "permission") {
            std::optional<std::string> reply;
            if (config) {
                reply = hook::post(*config, vesk::hook::PERMISSION_ROUTE, input->bytes(), deadline);
            }
            write_all(STDOUT_FILENO, hook::decision_output(reply));
        } else if (mode == "event") {
            if (config) {
                hook::post(*config, vesk::hook::EVENT_ROUTE, input->bytes(), deadline);
            }
        } else {
            write_all(STDERR_FILENO, USAGE);
        }
    } catch (const std::exception&) {
        // Out of memory is the only way here; the answer stays the neutral one.
        if (mode == "permission") {
            write_all(STDOUT_FILENO, hook::NO_DECISION);
        }
    }
    return 0;
}
