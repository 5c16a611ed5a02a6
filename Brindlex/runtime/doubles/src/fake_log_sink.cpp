/*
 * Copies each log line into a list under one mutex, so threads may log while a test takes a
 * snapshot.
 */
#include <brindlex/runtime-doubles/fake_log_sink.hpp>

namespace brindlex {

void FakeLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back(LogLine{level, std::string(category), std::string(message)});
}

std::vector<LogLine> FakeLogSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace brindlex
