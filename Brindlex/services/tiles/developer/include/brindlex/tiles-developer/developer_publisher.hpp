#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>
#include <brindlex/tiles-developer/developer_tiles.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {

// The developer tiles, on `queue` ("vesk.extras.slow"), whose tools may take long: "git" every
// 10 s, "github" and "ci" every 120 s, about the repositories that running Claude Code sessions
// work in. A folder's top folder is asked once while a session runs there; at every git tick the
// git reader is asked for the state of every repository, and reads again only the working trees
// in which something changed. The repositories are never read with git itself: a repository's
// configuration can name programs that git runs (a file system monitor, filters), and a session
// may run in any repository, cloned from anywhere.
class DeveloperPublisher final : public TilePublisher {
  public:
    // Each outlives this, as do the `ghLocations`, where gh is looked for, in order.
    DeveloperPublisher(const CommandRunner& commands, GitReader& git, const Clock& clock,
                       std::span<const std::string_view> ghLocations, SerialQueue& queue,
                       const TileSink& tiles)
        : commands_(commands),
          git_(git),
          clock_(clock),
          ghLocations_(ghLocations),
          queue_(queue),
          tiles_(tiles) {}

    std::vector<Tick> ticks() override;
    // Ends the git reads under way: the queue's last tick ends soon.
    void stop() override;

    void publishGit();
    void publishGitHub();
    // Nothing at all without gh: the tile keeps what it had.
    void publishCI();
    // The repositories of the folders in the "cwd" of the session files of Claude Code processes
    // that may still run, by name (code point order). A folder whose lookup failed after more than
    // 15 s is left alone for 600 s.
    std::vector<Repository> repositories();

  private:
    const CommandRunner& commands_;
    GitReader& git_;
    const Clock& clock_;
    const std::span<const std::string_view> ghLocations_;
    SerialQueue& queue_;
    const TileSink& tiles_;

    // Used on the queue only. The folders left alone until then.
    std::map<std::string, Clock::TimePoint, std::less<>> blockedUntil_;
    // The top folder of each folder that a running session had at the last lookup.
    std::map<std::string, std::string, std::less<>> topLevels_;
};

}  // namespace brindlex
