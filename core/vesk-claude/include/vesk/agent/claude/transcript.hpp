#pragma once

// The recent conversation of a Claude Code session, read from the end of its transcript: a file of
// JSON lines that Claude Code keeps appending to. The answer is kept small enough for one `history`
// message to a phone. Finding the transcript is AgentHub::transcript_path (hub.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <vesk/proto/messages.hpp>

namespace vesk::agent::claude::transcript {

// Only the end of a transcript is read: this much first, counted back from its end, then twice as
// much while too few items turned up, up to the largest window. Transcripts grow far beyond any
// window.
inline constexpr std::uint64_t HISTORY_FIRST_WINDOW = std::uint64_t{1} << 20;
inline constexpr std::uint64_t HISTORY_MAX_WINDOW = std::uint64_t{32} << 20;

inline constexpr std::size_t HISTORY_MAX_ITEMS = 40;
// In characters (Unicode scalar values); a longer text is cut and ends in "…".
inline constexpr std::size_t HISTORY_TEXT_MAX = 12'000;
// Each item costs its text's length as a JSON string plus 32 bytes. The sum stays within this,
// which keeps a `history` message below the frame limit of 262,144 bytes.
inline constexpr std::size_t HISTORY_BUDGET = 184'320;
inline constexpr std::size_t HISTORY_ITEM_OVERHEAD = 32;

// A transcript opened once, so that whatever is checked of it, through its descriptor, is the file
// that is then read, whatever its path names by then.
class OpenTranscript {
  public:
    // Opens `path` when it names a regular file; none otherwise. Opening does not block: a pipe
    // in place of a transcript must not hold a phone's session.
    static std::optional<OpenTranscript> open(const std::filesystem::path& path);

    OpenTranscript(OpenTranscript&& other) noexcept;
    OpenTranscript& operator=(OpenTranscript&& other) noexcept;
    ~OpenTranscript();

    // As it was opened.
    const std::filesystem::path& path() const { return path_; }
    // The opened file's own path, every link resolved, as the system knows it through the
    // descriptor; none when the system cannot tell.
    std::optional<std::filesystem::path> real_path() const;
    int fd() const { return fd_; }

  private:
    OpenTranscript(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_;  // -1 once moved from
};

// The newest user prompts and Claude's replies, oldest first. Never fails: a file that cannot be
// read gives an empty list. Blocks on the file: run it on the blocking pool.
std::vector<proto::HistoryItem> read_history(const OpenTranscript& transcript);
// The same for the file at `path`, opened as OpenTranscript::open does.
std::vector<proto::HistoryItem> read_history(const std::filesystem::path& path);

}  // namespace vesk::agent::claude::transcript
