#pragma once

// Reading Claude Code's hook JSON and putting a tool call into words for the phone. Pure functions:
// no shared state, no lock, no failure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/proto/json.hpp>
#include <vesk/proto/messages.hpp>

namespace vesk::agent::claude::hub {

// The member of that name when `value` is an object. Of a member given twice the last one counts,
// as in the reader on Claude Code's side; null when there is none.
const proto::json::Value* member(const proto::json::Value& value, std::string_view name);
proto::json::Value* member(proto::json::Value& value, std::string_view name);

// The member's text when `value` is an object whose member of that name is a string; nothing for
// any other kind of member or value. Refers into `value`.
std::optional<std::string_view> str_field(const proto::json::Value& value, std::string_view name);

// At most `max_chars` characters (Unicode scalar values); a longer text becomes its first
// `max_chars` characters followed by "…".
std::string truncate(std::string_view text, std::size_t max_chars);

struct Description {
    std::string title;
    std::string detail;
    friend bool operator==(const Description&, const Description&) = default;
};

// The title and detail that the phone shows for a tool call. `tool_input` is null when the hook
// JSON had none; repeated members in it must already be collapsed (codec::collapse_duplicates),
// since the detail may be the input written out whole.
Description describe(std::string_view tool_name, const proto::json::Value* tool_input);

// The questions of an AskUserQuestion tool call, in order; malformed entries are left out.
std::vector<proto::ApprovalQuestion> questions(const proto::json::Value* tool_input);

}  // namespace vesk::agent::claude::hub
