#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The developer tiles, on `queue` ("vesk.extras.slow"), whose tools may take long: "git" every
// 10 s, "github" and "ci" every 120 s, about the repositories that Claude Code sessions run in.
// The repositories are never read with git itself: a repository's configuration can name programs
// that git runs (a file system monitor, filters), and a session may run in any repository, cloned
// from anywhere; the app's git reader reads them instead.
class DeveloperPublisher final : public TilePublisher {
  public:
    // Each outlives this, as do the `ghLocations`, where gh is looked for, in order. `gitReader`
    // is the program the git tile reads repositories with (brindlex-git-reader).
    DeveloperPublisher(const CommandRunner& commands, const Clock& clock,
                       std::span<const std::string_view> ghLocations, std::string gitReader,
                       SerialQueue& queue, const TileSink& tiles)
        : commands_(commands),
          clock_(clock),
          ghLocations_(ghLocations),
          gitReader_(std::move(gitReader)),
          queue_(queue),
          tiles_(tiles) {}

    std::vector<Tick> ticks() override;

    void publishGit();
    void publishGitHub();
    // Nothing at all without gh: the tile keeps what it had.
    void publishCI();
    // The repositories of the folders in the "cwd" of Claude Code's session files, ended sessions
    // included, by name (code point order). A folder whose lookup failed after more than 15 s is
    // left alone for 600 s.
    std::vector<Repository> repositories();

  private:
    const CommandRunner& commands_;
    const Clock& clock_;
    const std::span<const std::string_view> ghLocations_;
    const std::string gitReader_;
    SerialQueue& queue_;
    const TileSink& tiles_;

    // The folders left alone until then; used on the queue only.
    std::map<std::string, Clock::TimePoint, std::less<>> blockedUntil_;
};

}  // namespace brindlex
