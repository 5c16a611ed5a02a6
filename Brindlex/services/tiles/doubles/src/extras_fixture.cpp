/*
 * Builds the router on the fixture's doubles, with whatever a test supplies in their place. A
 * given process runner or picture reader goes both to the router and to what the tile families
 * use, so the two sides never differ.
 */
#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex::testing {

Extras::Extras(ExtrasOptions options)
    : helperGit(options.gitReader.empty() ? nullptr
                                          : std::make_unique<HelperGitReader>(
                                                options.gitReader, options.gitLimit, clock)),
      commands(toolLimits.exit, toolLimits.read,
               options.processes != nullptr ? *options.processes : processes),
      extras(std::make_shared<ExtrasRouter>(ExtrasRouter::Dependencies{
          .settings = settings,
          .main = main,
          .clock = clock,
          .processes = options.processes != nullptr ? *options.processes : processes,
          .scripts = scripts,
          .pictures = options.pictures != nullptr ? *options.pictures : sharedPictureReader(),
          .remoteInput = remoteInput,
          .makeTileFamilies = [this, options](const TileQueues& on) {
              // The cast gives both branches of the git choice the type `GitReader&`, so the
              // chosen reader is bound by reference.
              auto made = makeTileFamilies(
                  {.settings = settings,
                   .clock = clock,
                   .gpu = gpu,
                   .power = options.power != nullptr ? *options.power : power,
                   .audio = options.audio != nullptr ? *options.audio : audio,
                   .displaySleep = displaySleep,
                   .screenSaver = screenSaver,
                   .poster = poster,
                   .commands = commands,
                   .git = helperGit ? static_cast<GitReader&>(*helperGit) : git,
                   .ghLocations = gh,
                   .workspace = options.workspace != nullptr ? *options.workspace : workspace,
                   .pictures =
                       options.pictures != nullptr ? *options.pictures : sharedPictureReader()},
                  on);
              // Both pointers are declared before `extras`, so their null initialisers have
              // already run and cannot wipe what is set here.
              switchTiles = made.switches;
              launcherApps = made.launcher;
              // The publishers cannot be copied, and moving the vector leaves them in place, so
              // both pointers stay valid.
              return std::move(made.publishers);
          }})) {
    // Needs `extras` already set; the empty `publish` becomes the recorder.
    connect({});
}

}  // namespace brindlex::testing
