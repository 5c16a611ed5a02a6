#pragma once

// One line of a transcript, read for the one message it may hold.

#include <optional>
#include <string>
#include <string_view>

#include <vesk/proto/messages.hpp>

namespace vesk::agent::claude::transcript {

struct Message {
    proto::HistoryRole role = proto::HistoryRole::user;
    // Trimmed, never empty.
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
};

// The user prompt or reply of one line (without its line feed), or nothing when the line is not
// JSON, is a meta or side-chain line, or holds no message text to show. `line` must be valid UTF-8.
//
// A transcript line can carry megabytes of tool output that is never shown, so the line is not
// built into a tree: it is checked as strictly as proto::json::parse checks it (same grammar,
// escapes, number range and nesting limit), and only the few members that matter are decoded. Of
// a member given twice the last one counts, as in hub::member.
std::optional<Message> read_line(std::string_view line);

}  // namespace vesk::agent::claude::transcript
