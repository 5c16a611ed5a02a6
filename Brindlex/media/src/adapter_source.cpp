/*
 * Keeps a perl script running as a child process that streams now-playing updates, and launches it
 * separately for each track command. start and startAfter queue run, which ends leftover streams,
 * spawns a new one and passes its output in chunks through the post dependency to lines_, whose
 * updates go to the owner. When the stream exits, exited drops the process, resets lines_ and
 * calls ended; a restart is then up to the owner, through startAfter. Once stop has set stopped_,
 * queued runs and late exits do nothing.
 */
#include <brindlex/media/adapter_source.hpp>

#include <signal.h>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include <QString>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

constexpr const char* perl = "/usr/bin/perl";
constexpr const char* script = "mediaremote-adapter.pl";
constexpr const char* framework = "MediaRemoteAdapter.framework";
constexpr RunLimits psLimits{10s, 2s};

// The adapter's command numbers.
constexpr int playPause = 2;
constexpr int nextTrack = 4;
constexpr int previousTrack = 5;

// The order is script, framework, then the mode with its options: for the next track that is the
// two paths, "send" and "4".
Command adapterCommand(const std::filesystem::path& folder, std::vector<std::string> mode) {
    std::vector<std::string> arguments{(folder / script).string(), (folder / framework).string()};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return Command{perl, std::move(arguments), std::nullopt, std::nullopt};
}

// A line of ps: process id, parent process id and the rest of the line.
struct PsLine {
    std::string_view pid;
    std::string_view ppid;
    std::string_view command;
};

// Splits on runs of spaces, but the third field takes the rest of the line, so a command keeps its
// own spaces: "  501     1 /usr/bin/perl a b" gives 501, 1 and "/usr/bin/perl a b". Fewer than
// three fields give nullopt. The views point into the line's text, which must outlive them.
std::optional<PsLine> psLine(std::string_view line) {
    std::string_view fields[3];
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 3) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            break;
        }
        const auto end = count == 2 ? line.size() : std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count != 3) {
        return std::nullopt;
    }
    return PsLine{fields[0], fields[1], fields[2]};
}

}  // namespace

std::optional<std::filesystem::path> AdapterSource::folder() const {
    if (!dependencies_.resources) {
        return std::nullopt;
    }
    return *dependencies_.resources / "MediaRemoteAdapter";
}

void AdapterSource::start() {
    dependencies_.queue.async([this] { run(); });
}

void AdapterSource::startAfter(Clock::Duration delay) {
    dependencies_.queue.after(delay, [this] { run(); });
}

void AdapterSource::endStale() {
    if (const auto adapter = folder()) {
        dependencies_.queue.async([this, adapter = *adapter] { killStaleAdapters(adapter); });
    }
}

void AdapterSource::stop() {
    stopped_ = true;
    process_.reset();
}

// Ends streams whose parent has died. Such orphans are normally handed to process 1, so a parent
// id of 1 together with the script's path and the stream mode marks them; a stream whose parent
// still runs is left alone.
void AdapterSource::killStaleAdapters(const std::filesystem::path& folder) {
    const auto ps = dependencies_.processes.run(
        Command{"/bin/ps", {"-axo", "pid=,ppid=,command="}, std::nullopt, std::nullopt}, psLimits);
    if (ps.end != RunResult::End::finished && ps.end != RunResult::End::outputOpen) {
        return;
    }
    const std::string output =
        QString::fromUtf8(ps.output.data(), static_cast<qsizetype>(ps.output.size())).toStdString();
    const std::string adapter = (folder / script).string();
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const auto line = psLine(rest.substr(0, end));
        // Steps past the newline too. The last line may have none, and the min then stops at the
        // end of the text.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line || line->ppid != "1" || line->command.find(adapter) == std::string_view::npos ||
            line->command.find(" stream") == std::string_view::npos) {
            continue;
        }
        std::int32_t pid = 0;
        const auto [parsed, error] =
            std::from_chars(line->pid.data(), line->pid.data() + line->pid.size(), pid);
        // Only a single process: kill() reads 0 and negative ids as process groups.
        if (error == std::errc() && parsed == line->pid.data() + line->pid.size() && pid > 1) {
            ::kill(pid, SIGTERM);
        }
    }
}

void AdapterSource::run() {
    // A run queued earlier, such as a delayed restart, may still come up after stop.
    if (stopped_) {
        return;
    }
    const auto adapter = folder();
    std::error_code error;
    if (!adapter || !std::filesystem::exists(*adapter, error)) {
        Log::media.error("adapter missing from the app bundle");
        return;
    }
    killStaleAdapters(*adapter);
    const auto stream = adapterCommand(*adapter, {"stream", "--debounce=150"});
    const auto& post = dependencies_.post;
    // Both handlers only post, so lines_ and process_ are touched by the posted work and not on
    // the thread that calls the handler.
    auto process = WatchedProcess::start(
        stream, {.output =
                     [this, post](std::string chunk) {
                         post([this, chunk = std::move(chunk)] {
                             lines_.consume(chunk, dependencies_.update);
                         });
                     },
                 .exit = [this, post](ExitStatus) { post([this] { exited(); }); }});
    if (!process) {
        Log::media.error("stream failed to start: " + spawnFailure(stream));
        return;
    }
    process_ = std::move(process);
}

void AdapterSource::exited() {
    if (stopped_) {
        return;
    }
    process_.reset();
    // Text left over from the ended stream must not be joined to the first line of the next.
    lines_.reset();
    dependencies_.ended();
}

void AdapterSource::command(TrackCommand command) {
    const auto adapter = folder();
    if (!adapter) {
        return;
    }
    const int number = command == TrackCommand::playPause ? playPause
                       : command == TrackCommand::next    ? nextTrack
                                                          : previousTrack;
    const auto send = adapterCommand(*adapter, {"send", std::to_string(number)});
    if (!dependencies_.processes.launch(send)) {
        Log::media.error("send failed: " + spawnFailure(send));
    }
}

}  // namespace brindlex
