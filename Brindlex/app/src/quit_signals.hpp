#pragma once

#include <QObject>

namespace brindlex {

// From now on SIGTERM, SIGINT and SIGHUP (a logout, `kill`, a service manager's stop, the
// terminal going) end the app as "Quit Brindlex" does: what the phone holds is let go of, the
// portal's session closed and the core stopped before the process exits. The handler only writes
// to a pipe that the main loop watches, which quits. Once: a second signal while the app winds
// down changes nothing. On the main thread, before its loop runs.
void quitOnSignals(QObject& context);

}  // namespace brindlex
