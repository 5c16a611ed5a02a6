/*
 * Sends each log line to the system log and, when standard error is a terminal, prints it there as
 * well. The terminal check is made once, when the sink is built, and each later write goes by that
 * answer.
 */
#include <brindlex/runtime/syslog_sink.hpp>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

namespace {

class SyslogSink final : public LogSink {
  public:
    SyslogSink() : toTerminal_(::isatty(STDERR_FILENO) == 1) {
        ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
    }

    void write(LogLevel level, std::string_view category, std::string_view message) override {
        const int priority = level == LogLevel::info ? LOG_INFO : LOG_ERR;
        const int categoryLength = static_cast<int>(category.size());
        // The precision of %.*s is an int, and a string_view need not end in a null, so each
        // length goes along with its pointer.
        const int messageLength = static_cast<int>(message.size());
        ::syslog(priority, "%.*s: %.*s", categoryLength, category.data(), messageLength,
                 message.data());
        if (toTerminal_) {
            std::fprintf(stderr, "%s %s %.*s: %.*s\n", ident_.c_str(),
                         level == LogLevel::info ? "info" : "error", categoryLength,
                         category.data(), messageLength, message.data());
        }
    }

  private:
    const std::string ident_{bundleIdentifier};  // openlog keeps the pointer
    const bool toTerminal_;
};

}  // namespace

LogSink& syslogSink() {
    return neverDestroyed<SyslogSink>();
}

}  // namespace brindlex
