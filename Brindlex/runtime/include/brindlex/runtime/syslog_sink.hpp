#pragma once

#include <brindlex/runtime/log.hpp>

namespace brindlex {

// The system log: syslog(3) under the bundle identifier, each line "<category>: <message>", and
// the same on standard error when that is a terminal.
LogSink& syslogSink();

}  // namespace brindlex
