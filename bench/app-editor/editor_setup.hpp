#pragma once

// A controller on the doubles of the controller's tests with one phone's page, and the "Phone
// Layout" window over it, for the editor's benchmarks and its soak.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/editor-widgets/layout_editor_window.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <veskcore/memory_keychain.hpp>

#include <brindlex/controller-doubles/fake_agent_core.hpp>
#include <brindlex/controller-doubles/fake_extras_service.hpp>
#include <brindlex/controller-doubles/fake_media_service.hpp>

namespace editor_bench {

inline const std::string phone(64, 'a');

struct Setup {
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings{defaults};
    std::shared_ptr<brindlex::FakeAgentCore> core = std::make_shared<brindlex::FakeAgentCore>();
    brindlex::AgentController controller{{
        .core = core,
        .store = {std::string(brindlex::bundleIdentifier),
                  std::make_shared<veskcore::MemoryKeychain>()},
        .settings = settings,
        .main = brindlex::mainQueue(),
        .loginItem = std::make_unique<brindlex::FakeLoginItem>(),
        .media = std::make_shared<brindlex::FakeMediaService>(),
        .extras = std::make_shared<brindlex::FakeExtrasService>(),
        .advertise = [](std::string_view, std::string_view, std::uint16_t)
            -> std::unique_ptr<brindlex::Advertisement> { return nullptr; },
        .bundle = {"/opt/Brindlex.app", "1.0"},
        .hostName = "bench",
    }};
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
