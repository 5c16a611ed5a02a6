#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <brindlex/media/adapter_lines.hpp>
#include <brindlex/media/now_playing_source.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/watched_process.hpp>

namespace brindlex {

// The now-playing adapter ("MediaRemoteAdapter/mediaremote-adapter.pl" in the resource folder, run
// by /usr/bin/perl): its stream, whose JSON lines it reads into typed updates (AdapterLines), and
// one send process for each command. Its work runs on the queue it is given ("vesk.media"), where
// it hands its owner each update and the stream's end; the owner decides when it starts again.
class AdapterSource final : public NowPlayingSource {
  public:
    // Runs work on the queue from any thread, while the owner lives; nothing once it is going.
    using Post = std::function<void(std::function<void()> work)>;

    // What it works with; each outlives the object.
    struct Dependencies {
        // The folder that holds "MediaRemoteAdapter"; none: the app has no resource folder.
        std::optional<std::filesystem::path> resources;
        ProcessRunner& processes;  // "/bin/ps" and the send commands
        SerialQueue& queue;
        Post post;
        // On the queue: after each line taken in, and when the stream ended (not when stopped).
        Update update;
        std::function<void()> ended;
    };

    explicit AdapterSource(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}
    AdapterSource(const AdapterSource&) = delete;
    AdapterSource& operator=(const AdapterSource&) = delete;

    // The adapter's folder inside the resource folder, whether or not it exists.
    std::optional<std::filesystem::path> folder() const;

    // From the main thread: on the queue, ends the adapters an earlier run of the app left, then
    // starts the stream; at once, or after the delay.
    void start() override;
    void startAfter(Clock::Duration delay);
    // From the main thread: on the queue, ends the adapters an earlier run of the app left.
    void endStale();
    // On the queue: ends the stream for good, with no end told and no start after.
    void stop();
    // On the calling thread, any: starts the adapter's send process for the command, without
    // waiting for it.
    void command(TrackCommand command) override;

  private:
    // On the queue.
    void killStaleAdapters(const std::filesystem::path& folder);
    void run();
    void exited();

    const Dependencies dependencies_;
    // Used on the queue only.
    AdapterLines lines_;
    std::unique_ptr<WatchedProcess> process_;
    bool stopped_ = false;
};

}  // namespace brindlex
