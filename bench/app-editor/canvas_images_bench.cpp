// The canvas's image routines alone, at the sizes the "Phone Layout" window uses them at its
// opening size of 1220 × 680:
//   Stretch: one tile's picture as the phone renders a cell (250 × 230 pixels) stretched onto a
//            cell of the canvas, at one and at two pixels a point; a full repaint does this for
//            every tile (21 of them in canvas_bench's FullRepaint, whose target is 4 ms).
//   BlurredShadow: the phone body's shadow, made once for each size of the window, and the
//            lifted tile's, made when a move begins.

#include <QImage>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "canvas_images.hpp"
#include "continuous_corners.hpp"

namespace {

void Stretch(benchmark::State& state) {
    QImage picture(250, 230, QImage::Format_RGB32);
    picture.fill(QColor(200, 90, 40));
    const QSize cell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(brindlex::stretched(picture, cell));
    }
}
BENCHMARK(Stretch)->Args({101, 92})->Args({202, 184})->Unit(benchmark::kMicrosecond);

void BlurredShadow(benchmark::State& state) {
    const QSizeF size(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)));
    const QPainterPath shape =
        brindlex::continuousRoundedRect(QRectF(QPointF(16, 16), size), state.range(2));
    const double blur = static_cast<double>(state.range(3));
    for (auto _ : state) {
        benchmark::DoNotOptimize(brindlex::blurredShadow(shape, blur, 0.35));
    }
}
// The body (its screen, 16 points of rim, and the corner) and a lifted one-cell tile.
BENCHMARK(BlurredShadow)
    ->Args({818, 392, 54, 18})
    ->Args({105, 96, 15, 14})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return editor_bench::runBenchmarks(argc, argv);
}
