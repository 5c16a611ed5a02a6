/*
 * Builds each publisher from the caller's parts, then moves them all into the returned families,
 * which own them from then on. The caller and the families' own input and launcher members get
 * plain pointers to the same objects.
 */
#include <brindlex/services-doubles/tile_families.hpp>

#include <memory>
#include <utility>

#include <brindlex/services/display_actions.hpp>
#include <brindlex/services/input_publisher.hpp>

namespace brindlex {

MacExtras::TileFamilies makeTileFamilies(const TileFamilyParts& parts, const TileQueues& on,
                                         MadeTileFamilies& made) {
    auto system = std::make_unique<SystemPublisher>(parts.gpu, parts.power, on.queue, on.tiles);
    auto microphone =
        std::make_unique<MicPublisher>(parts.settings, parts.audio, on.queue, on.tiles);
    auto input = std::make_unique<InputPublisher>(parts.settings, parts.poster, on.queue, on.tiles);
    // The one family here on the slow queue, so that its tools don't hold up the tiles on the
    // other.
    auto developer = std::make_unique<DeveloperPublisher>(
        parts.commands, parts.git, parts.clock, parts.ghLocations, on.slowQueue, on.tiles);
    auto launcher = std::make_unique<LauncherPublisher>(parts.settings, parts.workspace,
                                                        parts.pictures, on.queue, on.tiles);
    // Taken before the moves below, which leave these unique_ptrs null; the pointers are good only
    // while the publishers live.
    made = {.system = system.get(),
            .microphone = microphone.get(),
            .developer = developer.get(),
            .launcher = launcher.get()};
    // The list starts empty and is filled by moves, as an initializer list would have to copy its
    // elements.
    MacExtras::TileFamilies families{
        .publishers = {}, .input = input.get(), .launcher = launcher.get()};
    families.publishers.push_back(std::move(system));
    families.publishers.push_back(std::move(microphone));
    families.publishers.push_back(
        std::make_unique<DisplayActions>(parts.displaySleep, parts.screenSaver));
    families.publishers.push_back(std::move(input));
    families.publishers.push_back(std::move(developer));
    families.publishers.push_back(std::move(launcher));
    return families;
}

}  // namespace brindlex
