#pragma once

#include <benchmark/benchmark.h>
#include <QApplication>

namespace editor_bench {

// The main of a benchmark program of the editor: Qt on the offscreen platform.
inline int runBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace editor_bench
