// The tray panel open while one of 16 paired phones reconnects 500 times in 4 s, each connection
// and each end reported from another thread, as the core's reports arrive.
// Prints the resident memory before the burst, after it, and after the event loop has run on for
// a second; exits with 1 when that last figure is 10 MB or more above the first.
//
// Usage: brindlex-panel-burst [reconnects] [phones]   (defaults: 500 and 16)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <brindlex/ui/device_row.hpp>
#include <brindlex/ui/menu_content.hpp>

#include "support/controller_on_doubles.hpp"
#include "support/resident_memory.hpp"

namespace {

// Runs the event loop for that long.
void run(int milliseconds) {
    QTimer::singleShot(milliseconds, qApp, &QCoreApplication::quit);
    QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reconnects = argc > 1 ? std::atoi(argv[1]) : 500;
    const int phones = argc > 2 ? std::atoi(argv[2]) : 16;

    std::vector<veskcore::PairedDeviceRecord> paired;
    for (int i = 0; i < phones; ++i) {
        char spki[65];
        std::snprintf(spki, sizeof spki, "%064x", i + 1);
        paired.push_back({spki, "Phone " + std::to_string(i + 1)});
    }
    bench_support::ControllerOnDoubles doubles;
    if (!doubles.store.set(paired, "paired")) {
        std::fprintf(stderr, "brindlex-panel-burst: the paired phones could not be stored\n");
        return 2;
    }
    brindlex::AgentController& controller = doubles.controller;
    controller.start();
    brindlex::MenuContent panel(controller, {
                                                .openWindow = [](std::string_view) {},
                                                .quit = [] {},
                                                .inputTrusted = [] { return true; },
                                                .askInputTrust = [] {},
                                            });
    panel.show();
    run(500);
    if (panel.findChildren<brindlex::DeviceRow*>().size() != static_cast<qsizetype>(phones)) {
        std::fprintf(stderr, "brindlex-panel-burst: the panel does not list the paired phones\n");
        return 2;
    }
    const double before = residentMegabytes();

    // The core reports from a thread of its own; the reports wait in the main queue while the
    // main thread is busy, as the bridge to the main thread queues them.
    const std::string bouncing = paired.front().spki;
    QElapsedTimer clock;
    clock.start();
    std::thread core([&] {
        for (int report = 0; report < 2 * reconnects; ++report) {
            QMetaObject::invokeMethod(
                &panel,
                [&, report] {
                    if (report % 2 == 0) {
                        controller.pairing().handleConnected(bouncing);
                    } else {
                        controller.pairing().handleDisconnected(bouncing);
                    }
                    if (report == 2 * reconnects - 1) {
                        QCoreApplication::quit();
                    }
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::microseconds(4'000'000 / (2 * reconnects)));
        }
    });
    QApplication::exec();
    core.join();
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000;
    const double after = residentMegabytes();
    run(1000);
    const double settled = residentMegabytes();

    std::printf("%d reconnects of 1 of %d paired phones in %.1f s\n", reconnects, phones, elapsed);
    std::printf("RSS before %.1f MB, after the burst %.1f MB, a second later %.1f MB: %+.1f MB\n",
                before, after, settled, settled - before);
    return settled - before < 10 ? 0 : 1;
}
