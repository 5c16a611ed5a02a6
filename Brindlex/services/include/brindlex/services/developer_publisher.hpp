#pragma once

#include <chrono>
#include <cstdint>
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
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The developer tiles, on `queue` ("vesk.extras.slow"), whose tools may take long: "git" every
// 10 s, "github" and "ci" every 120 s, about the repositories that running Claude Code sessions
// work in. Each start of the git reader costs about 10 ms of CPU (libgit2 loads the system's
// certificates as it starts), so at rest it starts for nothing: a folder's top folder is asked
// once while a session runs there, and a repository's status again only once a stat of it shows
// a change (see RepositoryStamp), a session working in it wrote its session file (Claude Code does
// as a turn starts and ends, when its tools have saved their files), or after
// `fullReadInterval`: a file saved in the working tree changes nothing that the stamp takes in,
// and the app hears no event of a session's tools. The full reads are spread over that time, each
// repository on a phase of its own, so that many repositories never start the reader together.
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

    static constexpr std::chrono::seconds fullReadInterval{60};

    std::vector<Tick> ticks() override;

    void publishGit();
    void publishGitHub();
    // Nothing at all without gh: the tile keeps what it had.
    void publishCI();
    // The repositories of the folders in the "cwd" of the session files of Claude Code processes
    // that may still run, by name (code point order). A folder whose lookup failed after more than
    // 15 s is left alone for 600 s.
    std::vector<Repository> repositories();

  private:
    // The repository's state: the last one read while its stamp is unchanged, else the reader's.
    std::optional<GitStatus> status(const std::string& repository);

    const CommandRunner& commands_;
    const Clock& clock_;
    const std::span<const std::string_view> ghLocations_;
    const std::string gitReader_;
    SerialQueue& queue_;
    const TileSink& tiles_;

    struct KnownStatus {
        RepositoryStamp stamp;
        std::int64_t sessionWritten;  // nanoseconds, as sessionWritten_ had it then
        Clock::TimePoint fullReadDue;
        GitStatus status;
    };

    // Used on the queue only. The folders left alone until then.
    std::map<std::string, Clock::TimePoint, std::less<>> blockedUntil_;
    // The top folder of each folder that a running session had at the last lookup.
    std::map<std::string, std::string, std::less<>> topLevels_;
    // Each repository of the last git tick whose status was read, by path.
    std::map<std::string, KnownStatus, std::less<>> statuses_;
    // When a session file of each repository's sessions was last written (nanoseconds), by path,
    // as the last lookup found them.
    std::map<std::string, std::int64_t, std::less<>> sessionWritten_;
};

}  // namespace brindlex
