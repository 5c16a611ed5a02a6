// What a picture from outside costs the app now that the picture reader decodes it, each through
// the caller it aims at: the growth of the app's peak resident memory (goal at most 30 MB), the
// app's own processor time (goal at most 1 s), the reader's processor time and the time until the
// answer. The attacker's set: a gzip-compressed SVG with a comment of 512 MiB as artwork; a 16-bit
// PNG of 4096 x 4096 as artwork; a progressive CMYK JPEG of 173 bytes as a mirror frame; an icon
// file that says 16 x 16 and holds a PNG of 5700 x 5700 as a launcher icon; a progressive JPEG of
// 20,000 scans as artwork. Each runs once, on a reader of its own that is ended after it, so that
// its processor time is counted. Then a phone's mirror frame through the warm reader, as a phone
// streams them: 1170 x 540 (a page at two pixels a point) and 2868 x 1320 (the largest screen).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <QImage>

#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/pictures/picture_reader.hpp>

namespace {

using namespace std::chrono_literals;
using brindlex::PictureOutcome;
using brindlex::PictureRequest;

double processorMilliseconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Waits until no reader of this process is left unreaped, ended or killed: only then does the
// kernel count its processor time among the children's.
void awaitReadersReaped() {
    const std::string parent = std::to_string(::getpid());
    for (bool left = true; left;) {
        left = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (std::getline(stat, line) && line.find("(brindlex-pictur)") != std::string::npos) {
                std::istringstream rest(line.substr(line.rfind(')') + 2));
                std::string state;
                std::string ppid;
                rest >> state >> ppid;
                left = left || ppid == parent;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
}

// One picture through a reader of its own, with the app's limits.
void Attack(benchmark::State& state, const std::function<PictureRequest()>& make) {
    const PictureRequest picture = make();
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<brindlex::PictureReader>(brindlex::builtPictureReader());
        PictureRequest asked = picture;
        brindlex::PictureAnswer answer;
        double app = 0;
        std::chrono::steady_clock::duration took{};
        const double readersBefore = processorMilliseconds(RUSAGE_CHILDREN);
        const double growth = brindlex::peakGrowthMegabytes([&] {
            const double appBefore = processorMilliseconds(RUSAGE_SELF);
            const auto start = std::chrono::steady_clock::now();
            state.ResumeTiming();
            answer = reader->read(std::move(asked));
            state.PauseTiming();
            took = std::chrono::steady_clock::now() - start;
            app = processorMilliseconds(RUSAGE_SELF) - appBefore;
        });
        reader.reset();  // kills the readers, which are reaped in the background
        awaitReadersReaped();
        state.counters["app MB"] = growth;
        state.counters["app CPU ms"] = app;
        state.counters["reader CPU ms"] = processorMilliseconds(RUSAGE_CHILDREN) - readersBefore;
        state.counters["answer ms"] = std::chrono::duration<double, std::milli>(took).count();
        state.counters["answer KB"] =
            static_cast<double>(answer.image.sizeInBytes() + answer.encoded.size()) / 1024;
        state.SetLabel(answer.outcome == PictureOutcome::picture
                           ? "picture " + std::to_string(answer.size.width()) + "x" +
                                 std::to_string(answer.size.height())
                       : answer.outcome == PictureOutcome::over ? "refused from its header"
                                                                : "none");
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(Attack, SvgWith512MiBComment,
                  [] {
                      return brindlex::artworkRequest(
                          brindlex::compressedSvgWithComment(512u << 20));
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attack, Png16Bit4096,
                  [] {
                      return brindlex::artworkRequest(brindlex::uniformPng({4096, 4096}, 16));
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    Attack, ProgressiveCmykMirrorFrame,
    [] {
        return brindlex::mirrorFrameRequest(brindlex::progressiveJpeg({4096, 4096}, 4, 1));
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attack, IconFileHidingA5700Png,
                  [] {
                      return brindlex::iconRequest(brindlex::iconFileHolding(
                          brindlex::uniformPng({5700, 5700}, 8), {16, 16}));
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    Attack, JpegOf20000Scans,
    [] {
        return brindlex::artworkRequest(brindlex::progressiveJpeg({4096, 4096}, 1, 20000));
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A phone's page: colour fields under grain, as a JPEG at the phone's quality.
QByteArray page(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = static_cast<int>(random() % 12);
            line[x] = qRgb(40 + (x * 160 / size.width()) + grain, 60 + grain,
                           120 + (y * 100 / size.height()) + grain);
        }
    }
    return brindlex::jpegOf(image, 80);
}

// Frame after frame through one reader, as the phone's line hands them over: the reader stays
// the same process throughout.
void MirrorFrameThroughTheWarmReader(benchmark::State& state) {
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QByteArray jpeg = page(size);
    auto& reader = brindlex::sharedPictureReader();
    reader.read(brindlex::mirrorFrameRequest(jpeg));  // started
    const auto readers = brindlex::TestAccess<brindlex::PictureReader>::readers(reader);
    const double appBefore = processorMilliseconds(RUSAGE_SELF);
    for (auto _ : state) {
        auto answer = reader.read(brindlex::mirrorFrameRequest(jpeg));
        if (answer.image.size() != size) {
            state.SkipWithError("no frame");
        }
        benchmark::DoNotOptimize(answer);
    }
    if (brindlex::TestAccess<brindlex::PictureReader>::readers(reader) != readers) {
        state.SkipWithError("a reader was started for a frame");
    }
    state.counters["app CPU ms/frame"] =
        (processorMilliseconds(RUSAGE_SELF) - appBefore) / static_cast<double>(state.iterations());
    state.counters["JPEG KB"] = static_cast<double>(jpeg.size()) / 1024;
}
BENCHMARK(MirrorFrameThroughTheWarmReader)
    ->Args({1170, 540})
    ->Args({2868, 1320})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
