/*
 * Sends each message to the installed sink, or to the syslog sink while none is installed, looking
 * the sink up anew for every message.
 */
#include <brindlex/runtime/log.hpp>

#include <atomic>

#include <brindlex/runtime/syslog_sink.hpp>

namespace brindlex {

// The categories of the app's log.
const Log Log::bonjour{"bonjour"};
const Log Log::prompt{"prompt"};
const Log Log::extras{"extras"};
const Log Log::media{"media"};
const Log Log::input{"input"};

namespace {

std::atomic<LogSink*> installed{nullptr};

void write(LogLevel level, std::string_view category, std::string_view message) {
    LogSink* sink = installed.load();
    (sink != nullptr ? *sink : syslogSink()).write(level, category, message);
}

}  // namespace

void Log::info(std::string_view message) const {
    write(LogLevel::info, category_, message);
}

void Log::error(std::string_view message) const {
    write(LogLevel::error, category_, message);
}

// Returns the sink that was installed before, so the caller can put it back. A write on another
// thread may still be using that one.
LogSink* setLogSink(LogSink* sink) {
    return installed.exchange(sink);
}

}  // namespace brindlex
