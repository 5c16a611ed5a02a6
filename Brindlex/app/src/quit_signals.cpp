#include "quit_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace brindlex {

namespace {

// The pipe's end the handler writes to; -1 until made.
int signalled = -1;

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // Full when the loop has not read the last one yet, which says as much.
    static_cast<void>(::write(signalled, &byte, 1));
    errno = saved;
}

}  // namespace

void quitOnSignals(QObject& context) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("brindlex: no pipe for the quit signals");
        return;
    }
    signalled = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [notifier] {
        // What comes later stays unread: the app is already on its way out.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace brindlex
