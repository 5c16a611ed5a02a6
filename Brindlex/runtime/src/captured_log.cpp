/*
 * Collects log lines in memory under one mutex; readers get a copy, so later writes never change
 * what they hold.
 */
#include <brindlex/runtime/captured_log.hpp>

namespace brindlex {

void CapturedLog::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back(LogLine{level, std::string(category), std::string(message)});
}

std::vector<LogLine> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace brindlex
