#pragma once

#include <mutex>
#include <ostream>
#include <vector>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;

    friend bool operator==(const LogLine&, const LogLine&) = default;
    // For test failures.
    friend void PrintTo(const LogLine& line, std::ostream* out) {
        *out << (line.level == LogLevel::info ? "info " : "error ") << line.category << ": "
             << line.message;
    }
};

// The test double of the log: while it exists every line goes to it, and none to the system log.
class FakeLogSink final : public LogSink {
  public:
    FakeLogSink() { previous_ = setLogSink(this); }  // once its members exist
    ~FakeLogSink() { setLogSink(previous_); }
    FakeLogSink(const FakeLogSink&) = delete;
    FakeLogSink& operator=(const FakeLogSink&) = delete;

    void write(LogLevel level, std::string_view category, std::string_view message) override;

    std::vector<LogLine> lines() const;

  private:
    LogSink* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace brindlex
