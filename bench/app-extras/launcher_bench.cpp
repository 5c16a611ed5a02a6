// The launcher's publication of 24 apps, from its start on "vesk.extras" to its list, which comes
// once every icon is answered: desktop entries of a temporary data folder whose icons, half PNGs of
// 256 pixels and half SVGs, lie in hicolor beside the machine's own themes, which are read too.
// Cold: a new workspace, which reads the themes' folders; warm: the app's case after its first
// publication. Goal: at most 150 ms.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/extras_router.hpp>

#include <brindlex/tiles-launcher/launcher_publisher.hpp>

#include "extras_setup.hpp"

namespace {

namespace fs = std::filesystem;

// Even indices get PNG icons and odd ones SVGs, so 24 gives 12 of each; publish() also expects
// exactly this many icons per publication.
constexpr int apps = 24;

// Returned by reference so that main can assign the folder; it is empty until then, so main fills
// it before the benchmarks run and makeApps() reads it.
fs::path& dataFolder() {
    static fs::path folder;
    return folder;
}

// A picture with some detail, so that it compresses as an icon does.
void writePng(const fs::path& file, int index) {
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 256, 256);
    // The hue follows the index, so each PNG differs: index 22 runs from hue 330 to (330 + 120) %
    // 360 = 90.
    gradient.setColorAt(0, QColor::fromHsv(index * 15 % 360, 200, 240));
    gradient.setColorAt(1, QColor::fromHsv((index * 15 + 120) % 360, 220, 120));
    painter.setBrush(gradient);
    painter.drawRoundedRect(16, 16, 224, 224, 40, 40);
    // Painting ends before save() reads the image.
    painter.end();
    image.save(QString::fromStdString(file.string()), "PNG");
}

void writeSvg(const fs::path& file, int index) {
    std::ofstream svg(file);
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'>"
        << "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
        << "<stop offset='0' stop-color='#3584e4'/><stop offset='1' stop-color='#1a5fb4'/>"
        << "</linearGradient></defs>"
        << "<rect x='8' y='8' width='112' height='112' rx='20' fill='url(#g)'/>";
    // Centres lie in 20..109 and radii in 3..9, so each circle stays within 11..118, inside the
    // rectangle's 8..120. The index shifts only cx: with index 1, circle 3 has cx 20 + 112 % 90 =
    // 42, cy 20 + 159 % 90 = 89 and radius 6.
    for (int i = 0; i < 40; ++i) {
        svg << "<circle cx='" << 20 + (i * 37 + index) % 90 << "' cy='" << 20 + (i * 53) % 90
            << "' r='" << 3 + i % 7 << "' fill='#ffffff' fill-opacity='0.5'/>";
    }
    svg << "</svg>\n";
}

// The library may call a benchmark function several times while it settles the iteration count, so
// this can run again on the same folder: existing directories are accepted and the files are
// rewritten with the same content. The ids are returned in index order, without the ".desktop"
// suffix.
std::vector<std::string> makeApps() {
    const auto root = dataFolder();
    fs::create_directories(root / "applications");
    fs::create_directories(root / "icons/hicolor/256x256/apps");
    fs::create_directories(root / "icons/hicolor/scalable/apps");
    std::vector<std::string> ids;
    for (int i = 0; i < apps; ++i) {
        const std::string id = "org.example.App" + std::to_string(i);
        const std::string icon = "example-app-" + std::to_string(i);
        if (i % 2 == 0) {
            writePng(root / "icons/hicolor/256x256/apps" / (icon + ".png"), i);
        } else {
            writeSvg(root / "icons/hicolor/scalable/apps" / (icon + ".svg"), i);
        }
        // The stream is a temporary, so the entry is flushed and closed at the end of this
        // statement. Icon= gives a bare name without folder or extension, which leaves finding the
        // file to the icon theme lookup.
        std::ofstream(root / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=App " << i
            << "\nExec=/usr/bin/true\nIcon=" << icon << "\n";
        ids.push_back(id);
    }
    return ids;
}

void PublishLauncher(benchmark::State& state, bool cold) {
    const auto ids = makeApps();
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings(defaults);
    settings.setLauncherApps(ids);
    brindlex::SerialQueue main{"bench.main", brindlex::systemClock()};
    brindlex::FakeInputPoster poster;
    brindlex::FakeAudioDevices audio;
    // Held by pointer so that the cold case can replace it between iterations.
    auto workspace =
        std::make_unique<brindlex::GioWorkspace>(std::nullopt, brindlex::systemClock());
    brindlex::RemoteInput remoteInput(settings, poster, brindlex::systemClock());
    std::shared_ptr<brindlex::ExtrasRouter> extras;
    // Points into the current router, so it is valid only until extras is reset; make() sets it
    // anew.
    brindlex::LauncherPublisher* launcher = nullptr;
    std::mutex mutex;  // guards icons and lists
    std::condition_variable published;
    std::size_t icons = 0;
    std::size_t lists = 0;
    // Dereferences workspace at the time of the call, so a new workspace has to be in place before
    // this runs.
    const auto make = [&] {
        extras = std::make_shared<brindlex::ExtrasRouter>(
            extras_bench::extrasDependencies({.settings = settings,
                                              .main = main,
                                              .poster = poster,
                                              .remoteInput = remoteInput,
                                              .workspace = *workspace,
                                              .audio = audio}));
        launcher = &extras_bench::family<brindlex::LauncherPublisher>(*extras);
        extras->connect({.publish = [&](const std::string& key, const std::string&) {
            std::lock_guard lock(mutex);
            // Adds 1 when the key has the prefix and 0 otherwise. The count runs on over all
            // publications and is not reset.
            icons += key.starts_with("launcher.icon.");
            if (key == "launcher") {
                ++lists;
                published.notify_all();
            }
        }});
    };
    // Until the list, which the queue publishes once the reader has answered every icon.
    const auto publish = [&] {
        // The lock is held from the snapshot until wait_for releases it, so no icon or list of
        // this publication is counted before the snapshot. The callback takes the same mutex and
        // therefore must not run on this thread inside publishOnQueue().
        std::unique_lock lock(mutex);
        const std::size_t before = icons;
        const std::size_t listsBefore = lists;
        launcher->publishOnQueue();
        // False after a minute without a list, or when the icons that came with it are not exactly
        // 24. The counts are compared with the snapshot: a second publication goes from 24 to 48.
        return published.wait_for(lock, std::chrono::minutes(1), [&] {
            return lists > listsBefore;
        }) && icons == before + apps;
    };
    // The first publication is outside the timed loop, so the warm case measures only repeats, and
    // a setup that cannot deliver its icons is reported before any timing.
    make();
    if (!publish()) {  // the themes read once
        state.SkipWithError("not every app got its icon");
        return;
    }
    for (auto _ : state) {
        // Teardown and construction happen with the clock stopped, so a cold iteration times only
        // the publication. The router goes before the workspace it was given, and make() then
        // builds on the new one.
        if (cold) {
            state.PauseTiming();
            extras.reset();
            workspace =
                std::make_unique<brindlex::GioWorkspace>(std::nullopt, brindlex::systemClock());
            make();
            state.ResumeTiming();
        }
        if (!publish()) {
            state.SkipWithError("not every app got its icon");
            break;
        }
    }
}
// The publication is awaited while other threads work, so wall time sets the iteration count, and
// CPU time is taken for the whole process rather than for the waiting thread alone.
BENCHMARK_CAPTURE(PublishLauncher, warm, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(PublishLauncher, cold, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the X's in place, so from here on pattern holds the real folder name, which
    // the environment variables and the final removal use.
    char pattern[] = "/tmp/brindlex-launcher-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return 1;
    }
    dataFolder() = pattern;
    // Before anything of GLib's: it reads them once. The machine's own themes stay in reach.
    ::setenv("XDG_DATA_DIRS", (std::string(pattern) + ":/usr/share").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(pattern) + "/home").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Constructed after QT_QPA_PLATFORM is set, since the platform plugin is chosen here; with
    // "offscreen" no display is needed.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(pattern);
    return 0;
}
