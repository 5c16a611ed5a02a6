// The now-playing state's cost per adapter line with artwork, as the monitor's queue pays it: a
// diff line that leaves a 400 KB cover in place (neither decoded nor hashed again; goal at most
// 3 ms), and a line with a new 1200 x 1200 cover (hashed, and made into the 300-pixel thumbnail by
// the warm picture reader; goal at most 25 ms). Each line is followed by the state built for
// publication. Then the picture reader that artwork and every other picture from outside go
// through: a progressive JPEG of a few hundred bytes whose header declares 40000 x 40000 (refused
// from its header; goal well under 1 ms beside the pipe's round trip), and a 3000 x 3000 cover made
// into the thumbnail the phone is sent (shrunk while it decodes).

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <QByteArray>
#include <QImage>

#include <brindlex/media/adapter_lines.hpp>
#include <brindlex/media/artwork.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>

namespace {

// A JPEG cover like a photograph: smooth colour fields under fine grain, at `side` pixels.
QByteArray cover(int side, int quality, unsigned seed) {
    QImage image(side, side, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const double u = static_cast<double>(x) / side;
            const double v = static_cast<double>(y) / side;
            const int grain = static_cast<int>(random() % 16) - 8;
            const auto channel = [&](double value) {
                return std::clamp(static_cast<int>(value) + grain, 0, 255);
            };
            line[x] = qRgb(channel(128 + 100 * std::sin(u * 7 + seed)),
                           channel(128 + 100 * std::cos(v * 5)), channel(255 * u * v));
        }
    }
    return brindlex::jpegOf(image, quality);
}

std::string line(const nlohmann::json& payload, bool diff) {
    return nlohmann::json{{"diff", diff}, {"payload", payload}}.dump() + "\n";
}

void publish(brindlex::NowPlaying& nowPlaying) {
    auto state = nowPlaying.record(0.5f, false);
    auto artwork = nowPlaying.artworkJPEG();  // the monitor hands a copy to the main queue
    benchmark::DoNotOptimize(state);
    benchmark::DoNotOptimize(artwork);
}

veskcore::Bytes bytesOf(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The adapter's lines as its source reads them, each update taken into a NowPlaying whose
// thumbnails the reader makes at once, as the monitor has them made, then the state published.
class Playing {
  public:
    Playing()
        : nowPlaying({}, {}, [this](std::string id, veskcore::Bytes picture) {
              nowPlaying.thumbnailMade(
                  id, brindlex::jpegThumbnail(brindlex::sharedPictureReader(), std::move(picture),
                                              brindlex::NowPlaying::artworkSide));
          }) {}

    void operator()(const std::string& line) {
        lines.consume(
            line, [&](const brindlex::NowPlayingUpdate& playing, const brindlex::Artwork& artwork) {
                nowPlaying.take(playing, artwork);
                publish(nowPlaying);
            });
    }

    brindlex::AdapterLines lines;
    brindlex::NowPlaying nowPlaying;
};

void DiffLineWithUnchangedArtwork(benchmark::State& state) {
    const QByteArray picture = cover(1000, 96, 1);
    Playing playing;
    playing(line(
        {{"title", "Song"}, {"playing", true}, {"artworkData", picture.toBase64().toStdString()}},
        false));
    double elapsed = 0;
    for (auto _ : state) {
        elapsed += 0.25;
        playing(line({{"elapsedTime", elapsed}}, true));
    }
    state.counters["artwork KB"] = static_cast<double>(picture.size()) / 1000;
}
BENCHMARK(DiffLineWithUnchangedArtwork)->Unit(benchmark::kMillisecond);

void LineWithNewArtwork(benchmark::State& state) {
    const std::string pictures[] = {cover(1200, 90, 2).toBase64().toStdString(),
                                    cover(1200, 90, 3).toBase64().toStdString()};
    const std::string lines[] = {line({{"artworkData", pictures[0]}}, true),
                                 line({{"artworkData", pictures[1]}}, true)};
    Playing playing;
    playing(line({{"title", "Song"}, {"playing", true}}, false));
    std::size_t next = 0;
    for (auto _ : state) {
        playing(lines[next]);
        next = 1 - next;
    }
    state.counters["artwork KB"] = static_cast<double>(pictures[0].size()) * 3 / 4 / 1000;
}
BENCHMARK(LineWithNewArtwork)->Unit(benchmark::kMillisecond);

void ReaderRefusesADecodeBomb(benchmark::State& state) {
    const QByteArray bomb = brindlex::jpegDeclaring({40000, 40000}, true);
    for (auto _ : state) {
        auto jpeg = brindlex::jpegThumbnail(brindlex::sharedPictureReader(), bytesOf(bomb),
                                            brindlex::NowPlaying::artworkSide);
        if (jpeg) {
            state.SkipWithError("the bomb was decoded");
        }
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["bytes"] = static_cast<double>(bomb.size());
}
BENCHMARK(ReaderRefusesADecodeBomb)->Unit(benchmark::kMicrosecond);

void ThumbnailOfA3000Cover(benchmark::State& state) {
    const QByteArray picture = cover(3000, 90, 4);
    for (auto _ : state) {
        auto jpeg = brindlex::jpegThumbnail(brindlex::sharedPictureReader(), bytesOf(picture),
                                            brindlex::NowPlaying::artworkSide);
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["artwork KB"] = static_cast<double>(picture.size()) / 1000;
}
BENCHMARK(ThumbnailOfA3000Cover)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
