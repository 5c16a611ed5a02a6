#pragma once

// A controller on the doubles of the controller's tests with one phone's page, and the "Phone
// Layout" window over it, for the editor's benchmarks and its soak.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include <brindlex/editor-widgets/layout_editor_window.hpp>

#include "support/controller_on_doubles.hpp"

namespace editor_bench {

inline const std::string phone(64, 'a');

struct Setup : bench_support::ControllerOnDoubles {
    std::vector<veskcore::Tile> tiles;

    explicit Setup(std::vector<veskcore::Tile> page) : tiles(std::move(page)) {
        controller.phoneLayouts().receiveLayout(
            phone, veskcore::encodeJson({{veskcore::Uuid::random(), "Panel", tiles}}));
    }
};

// A page of 8 tiles filling the grid, as a phone commonly shows.
inline std::vector<veskcore::Tile> eightTiles() {
    using veskcore::TileKind;
    using veskcore::Uuid;
    return {
        {Uuid::random(), TileKind::session, 0, 0, 4, 1},
        {Uuid::random(), TileKind::cpu, 0, 1, 2, 1},
        {Uuid::random(), TileKind::memory, 2, 1, 2, 1},
        {Uuid::random(), TileKind::context, 0, 2, 4, 1},
        {Uuid::random(), TileKind::gpu, 4, 0, 2, 1},
        {Uuid::random(), TileKind::mic, 6, 0, 1, 1},
        {Uuid::random(), TileKind::network, 4, 1, 3, 1},
        {Uuid::random(), TileKind::clock, 4, 2, 3, 1},
    };
}

// The window at its opening size, shown on the offscreen platform.
inline std::unique_ptr<brindlex::LayoutEditorWindow> openEditor(Setup& setup) {
    auto window = std::make_unique<brindlex::LayoutEditorWindow>(
        setup.controller.phoneLayouts(), setup.controller.pairing(), nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(1220, 680);
    window->show();
    QApplication::processEvents();
    return window;
}

}  // namespace editor_bench
