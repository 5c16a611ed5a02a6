/*
 * Builds the objects behind the tiles from shared parts and queues and returns them together. Most
 * publish on the ordinary queue, while the developer tiles get the slow one and the launcher
 * receives the whole set of queues.
 */
#include <brindlex/tiles/tile_families.hpp>

#include <brindlex/tiles-developer/developer_publisher.hpp>
#include <brindlex/tiles-display/display_actions.hpp>
#include <brindlex/tiles-launcher/launcher_publisher.hpp>
#include <brindlex/tiles-microphone/mic_publisher.hpp>
#include <brindlex/tiles-switches/switches_publisher.hpp>
#include <brindlex/tiles-system/system_publisher.hpp>

namespace brindlex {

TileFamilies makeTileFamilies(const TileFamilyParts& parts, const TileQueues& on) {
    TileFamilies made;
    made.add<SystemPublisher>(parts.gpu, parts.power, on.queue, on.tiles);
    made.add<MicPublisher>(parts.settings, parts.audio, on.queue, on.tiles);
    made.add<DisplayActions>(parts.displaySleep, parts.screenSaver);
    // This address is kept while more are added and `made` is returned, so neither may move the
    // object.
    made.switches = &made.add<SwitchesPublisher>(parts.settings, parts.poster, on.queue, on.tiles);
    made.add<DeveloperPublisher>(parts.commands, parts.git, parts.clock, parts.ghLocations,
                                 on.slowQueue, on.tiles);
    made.launcher =
        &made.add<LauncherPublisher>(parts.settings, parts.workspace, parts.pictures, on);
    return made;
}

}  // namespace brindlex
