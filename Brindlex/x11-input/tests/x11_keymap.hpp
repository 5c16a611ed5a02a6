#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlex {

// Apart from the tests, so that Xlib's macros stay out of Qt's and GoogleTest's way.

// How many key codes of the display's keyboard map give no keysym at all; -1 without the display.
int emptyKeyCodes(const std::string& display);

// Where the display's pointer is, as x and y; none without the display.
std::optional<std::pair<int, int>> pointerOn(const std::string& display);

// The pointer's buttons down on the display now, by X's numbers; none without the display.
std::optional<std::vector<int>> buttonsDownOn(const std::string& display);

// An application on the display that holds the keyboard and the pointer (it grabs them) and
// writes down each key and button as it receives them, in the lines of posting_cases.hpp.
class InputRecorder {
  public:
    // None without the display, or when it cannot take the keyboard and the pointer.
    static std::unique_ptr<InputRecorder> open(const std::string& display);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // What it received since the last call: once `count` lines have come, or after a few
    // seconds, and a moment longer, so that a line too many shows.
    std::vector<std::string> take(std::size_t count);

  private:
    struct State;
    explicit InputRecorder(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace brindlex
