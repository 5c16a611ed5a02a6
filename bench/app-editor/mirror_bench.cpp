// One mirror frame of 1170 × 540 pixels (a phone's page at two pixels a point) over a page of 8
// tiles, handed to the controller on the main thread as the extras service does: the geometry is
// recorded and each tile cut out. The target is 2 ms a frame, with the editor window open.

#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "bench_main.hpp"
#include "editor_setup.hpp"

namespace {

using editor_bench::openEditor;
using editor_bench::phone;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

// The phone's page of 8 tiles, and a frame of it.
struct Setup : editor_bench::Setup {
    const veskcore::MirrorFrameRecord frame{{}, 585, 270, 10, 26, 565, 218, 6, 0};
    QImage picture{1170, 540, QImage::Format_RGB32};

    Setup() : editor_bench::Setup(editor_bench::eightTiles()) { picture.fill(Qt::darkCyan); }
};

void ReceiveMirror(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        setup.controller.phoneLayouts().receiveMirror(phone, setup.frame, setup.picture);
    }
    benchmark::DoNotOptimize(setup.controller.phoneLayouts().tileShots()->size());
}
BENCHMARK(ReceiveMirror)->Unit(benchmark::kMicrosecond);

// The frame's own cost with the window open: cutting and the window's refresh that the new
// pictures set off. The repaint that follows, later in the event loop, is the next benchmark.
void ReceiveMirrorWithTheEditorOpen(benchmark::State& state) {
    Setup setup;
    const auto window = openEditor(setup);
    for (auto _ : state) {
        setup.controller.phoneLayouts().receiveMirror(phone, setup.frame, setup.picture);
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(ReceiveMirrorWithTheEditorOpen)->Unit(benchmark::kMicrosecond);

// The window's repaint after each frame: the page's 8 pictures scaled onto their cells.
void RepaintAfterEachFrame(benchmark::State& state) {
    Setup setup;
    const auto window = openEditor(setup);
    for (auto _ : state) {
        state.PauseTiming();
        setup.controller.phoneLayouts().receiveMirror(phone, setup.frame, setup.picture);
        state.ResumeTiming();
        QApplication::processEvents();
    }
}
BENCHMARK(RepaintAfterEachFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return editor_bench::runBenchmarks(argc, argv);
}
