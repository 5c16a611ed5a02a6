// The page canvas in the "Phone Layout" window at its opening size of 1220 × 680, offscreen, over
// a page of 21 one-cell tiles that each have the phone's picture:
//   FullRepaint: new pictures came, so the whole canvas is painted and every picture scaled
//                again; the target is 4 ms.
//   PointerMoveDuringADrag: the pointer moves while a tile is dragged, and the event loop
//                repaints; only the edit layer is drawn afresh, from pictures scaled before
//                (the counter "rescaled" counts pictures scaled during the moves; it must be 0).

#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "editor_setup.hpp"
#include "phone_canvas.hpp"

namespace {

using editor_bench::phone;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

struct Canvas {
    editor_bench::Setup setup{[] {
        std::vector<Tile> tiles;
        for (std::int64_t cell = 0; cell < 21; ++cell) {
            tiles.push_back({Uuid::random(), TileKind::allCases()[static_cast<std::size_t>(cell)],
                             cell % 7, cell / 7, 1, 1});
        }
        return tiles;
    }()};
    std::unique_ptr<brindlex::LayoutEditorWindow> window;
    brindlex::PhoneCanvas* canvas = nullptr;

    Canvas() {
        for (std::size_t i = 0; i < setup.tiles.size(); ++i) {
            setup.controller.phoneLayouts().receiveTileShot(
                phone, brindlex::tileKey(setup.tiles[i]), picture(static_cast<int>(i)));
        }
        window = editor_bench::openEditor(setup);
        canvas = window->findChild<brindlex::PhoneCanvas*>("canvas");
    }

    // A tile's picture as the phone renders it: a cell at two pixels a point.
    static QImage picture(int shade) {
        QImage image(250, 230, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((shade * 17) % 360, 160, 200));
        return image;
    }

    void mouse(QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, canvas->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton,
                          {});
        QApplication::sendEvent(canvas, &event);
    }
};

void FullRepaint(benchmark::State& state) {
    Canvas bench;
    int shade = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.setup.controller.phoneLayouts().receiveTileShot(
            phone, brindlex::tileKey(bench.setup.tiles[0]), Canvas::picture(++shade));
        state.ResumeTiming();
        bench.canvas->repaint();
    }
}
BENCHMARK(FullRepaint)->Unit(benchmark::kMillisecond);

void PointerMoveDuringADrag(benchmark::State& state) {
    Canvas bench;
    const QRect grid = bench.canvas->rect();
    const QPoint start = grid.center();
    bench.mouse(QEvent::MouseButtonPress, start);
    bench.mouse(QEvent::MouseMove, start + QPoint(10, 10));
    QApplication::processEvents();
    const std::uint64_t before = bench.canvas->picturesScaled();
    int step = 0;
    for (auto _ : state) {
        ++step;
        bench.mouse(QEvent::MouseMove, start + QPoint(20 + step % 200, 10 + step % 90));
        QApplication::processEvents();
    }
    state.counters["rescaled"] = static_cast<double>(bench.canvas->picturesScaled() - before);
    bench.mouse(QEvent::MouseButtonRelease, start);
}
BENCHMARK(PointerMoveDuringADrag)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return editor_bench::runBenchmarks(argc, argv);
}
