// One mirror frame of 1170 × 540 pixels (a phone's page at two pixels a point) over a page of 8
// tiles, handed to the controller on the main thread as the extras service does: the geometry is
// recorded and each tile cut out. The target is 2 ms a frame, with the editor window open.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/platform/bundle.hpp>
#include <brindlex/platform/fake_login_item.hpp>
#include <brindlex/platform/memory_defaults.hpp>
#include <veskcore/memory_keychain.hpp>

#include "fakes.hpp"

namespace {

using brindlex::AgentController;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

const std::string phone(64, 'a');

struct Setup {
    brindlex::MemoryDefaults defaults;
    std::shared_ptr<brindlex::fakes::FakeCore> core = std::make_shared<brindlex::fakes::FakeCore>();
    AgentController controller{{
        .core = core,
        .store = {std::string(brindlex::bundleIdentifier),
                  std::make_shared<veskcore::MemoryKeychain>()},
        .defaults = defaults,
        .loginItem = std::make_unique<brindlex::FakeLoginItem>(),
        .media = std::make_shared<brindlex::fakes::FakeMedia>(),
        .extras = std::make_shared<brindlex::fakes::FakeExtras>(),
        .advertise = [](std::string_view, std::string_view, std::uint16_t)
            -> std::unique_ptr<brindlex::Advertisement> { return nullptr; },
        .bundle = {"/opt/Brindlex.app", "1.0"},
        .hostName = "bench",
    }};
    // The phone's page: 8 tiles filling the grid.
    const std::vector<Tile> tiles{
        {Uuid::random(), TileKind::session, 0, 0, 4, 1},
        {Uuid::random(), TileKind::cpu, 0, 1, 2, 1},
        {Uuid::random(), TileKind::memory, 2, 1, 2, 1},
        {Uuid::random(), TileKind::context, 0, 2, 4, 1},
        {Uuid::random(), TileKind::gpu, 4, 0, 2, 1},
        {Uuid::random(), TileKind::mic, 6, 0, 1, 1},
        {Uuid::random(), TileKind::network, 4, 1, 3, 1},
        {Uuid::random(), TileKind::clock, 4, 2, 3, 1},
    };
    const veskcore::MirrorFrameRecord frame{{}, 585, 270, 10, 26, 565, 218, 6, 0};
    QImage picture{1170, 540, QImage::Format_RGB32};

    Setup() {
        picture.fill(Qt::darkCyan);
        controller.receiveLayout(phone, veskcore::encodeJson({{Uuid::random(), "Panel", tiles}}));
    }
};

std::unique_ptr<brindlex::LayoutEditorWindow> openEditor(Setup& setup) {
    auto window = std::make_unique<brindlex::LayoutEditorWindow>(setup.controller, nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    QApplication::processEvents();
    return window;
}

void ReceiveMirror(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        setup.controller.receiveMirror(phone, setup.frame, setup.picture);
    }
    benchmark::DoNotOptimize(setup.controller.tileShots()->size());
}
BENCHMARK(ReceiveMirror)->Unit(benchmark::kMicrosecond);

// The frame's own cost with the window open: cutting and the window's refresh that the new
// pictures set off. The repaint that follows, later in the event loop, is the next benchmark.
void ReceiveMirrorWithTheEditorOpen(benchmark::State& state) {
    Setup setup;
    const auto window = openEditor(setup);
    for (auto _ : state) {
        setup.controller.receiveMirror(phone, setup.frame, setup.picture);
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
        setup.controller.receiveMirror(phone, setup.frame, setup.picture);
        state.ResumeTiming();
        QApplication::processEvents();
    }
}
BENCHMARK(RepaintAfterEachFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
