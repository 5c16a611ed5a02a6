/*
 * Defines the destructors of four abstract interfaces out of line, so that their vtables are
 * emitted here and not in every includer.
 */
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>
#include <brindlex/service-interfaces/remote_input_control.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>

namespace brindlex {

ExtrasService::~ExtrasService() = default;
LauncherApps::~LauncherApps() = default;
RemoteInputControl::~RemoteInputControl() = default;
SwitchTiles::~SwitchTiles() = default;

}  // namespace brindlex
