#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex {

enum class LogLevel : std::uint8_t { info, error };

// Where the app's log lines go. Called from any thread.
class LogSink {
  public:
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;

  protected:
    ~LogSink() = default;
};

// One category of the app's log, whose subsystem is the bundle identifier. Messages are whole
// texts; the call site puts the values in.
class Log {
  public:
    static const Log bonjour;
    static const Log prompt;
    static const Log extras;
    static const Log media;
    static const Log input;

    std::string_view category() const { return category_; }

    void info(std::string_view message) const;
    void error(std::string_view message) const;

  private:
    constexpr explicit Log(std::string_view category) : category_(category) {}

    std::string_view category_;
};

// Sends every later line to `sink` (none: back to the system log) and returns the sink it
// replaces. A sink must outlive the lines written to it.
LogSink* setLogSink(LogSink* sink);

}  // namespace brindlex
