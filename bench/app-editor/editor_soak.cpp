// The editor left open on a mirrored phone: frames of 1170 × 540 pixels arrive 4 times a second,
// each with new content, as the phone streams them while its page is edited. Prints the resident
// memory every 30 s and, at the end, its growth after the warm-up; exits with 1 when that growth
// reaches 10 MB.
//
// Usage: brindlex-editor-soak [seconds] [warm-up seconds]   (defaults: 600 and 60)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>

#include "editor_setup.hpp"
#include "support/resident_memory.hpp"

namespace {

using veskcore::TileKind;
using veskcore::Uuid;

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int warmUp = argc > 2 ? std::atoi(argv[2]) : 60;

    editor_bench::Setup setup(editor_bench::eightTiles());
    const auto window = editor_bench::openEditor(setup);
    const veskcore::MirrorFrameRecord geometry{{}, 585, 270, 10, 26, 565, 218, 6, 0};

    int frame = 0;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        QImage picture(1170, 540, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((frame * 7) % 360, 120, 180));
        QPainter painter(&picture);
        painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(frame));
        painter.end();
        setup.controller.phoneLayouts().receiveMirror(editor_bench::phone, geometry, picture);
        ++frame;
    });
    frames.start(250);

    QElapsedTimer clock;
    clock.start();
    double baseline = 0;
    double last = 0;
    bool warm = false;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const double elapsed = static_cast<double>(clock.elapsed()) / 1000;
        const double resident = residentMegabytes();
        last = resident;
        if (!warm && elapsed >= warmUp) {
            warm = true;
            baseline = resident;
        }
        std::printf("%6.0f s  %5d frames  RSS %.1f MB\n", elapsed, frame, resident);
        std::fflush(stdout);
        // Samples come a little late; half an interval short of the end counts as the end.
        if (elapsed + 0.5 * sample.interval() / 1000.0 >= seconds) {
            app.quit();
        }
    });
    sample.start(std::min(30, std::max(1, warmUp)) * 1000);
    app.exec();

    // Measured while the editor is still open, not after the event loop has ended.
    const double growth = last - baseline;
    std::printf("RSS growth after the %d s warm-up: %.1f MB over %d frames\n", warmUp, growth,
                frame);
    return growth < 10 ? 0 : 1;
}
