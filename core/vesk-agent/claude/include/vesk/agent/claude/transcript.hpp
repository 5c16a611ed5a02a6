#pragma once

// The recent conversation of a Claude Code session, read from the end of its transcript: a file of
// JSON lines that Claude Code keeps appending to. The answer is kept small enough for one `history`
// message to a phone. Finding the transcript is AgentHub::transcript_path (hub.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The newest user prompts and Claude's replies, oldest first. Never fails: a file that cannot be
// opened or read gives an empty list. Blocks on the file: run it on the blocking pool.
std::vector<proto::HistoryItem> read_history(const std::filesystem::path& path);

}  // namespace vesk::agent::claude::transcript
