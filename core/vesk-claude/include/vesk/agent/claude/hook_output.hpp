#pragma once

// The texts that answer Claude Code's permission hook: "{}" (no decision: Claude Code asks in the
// terminal) or a decision object. Compact JSON with the members in the order Claude Code's hook
// documentation shows them.

#include <optional>
#include <string>
#include <string_view>

#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/proto/messages.hpp>

namespace vesk::agent::claude::server {

inline constexpr std::string_view DENY_MESSAGE = "Denied from Brindlex on the phone.";

// "{}" for no decision, else the allow or deny decision (a deny carries DENY_MESSAGE).
std::string hook_output(std::optional<proto::Decision> decision);
// An allow with an updated input carries it as "updatedInput"; otherwise hook_output(decision).
std::string hook_output_with(std::optional<proto::Decision> decision,
                             const proto::json::Value* updated_input);

// The tool input with its "answers" member set to the answers (question text to label, in byte
// order of the questions): replaced where it stands, or appended. Null unless the input is an
// object.
std::optional<proto::json::Value> with_answers(const proto::json::Value* tool_input,
                                               const proto::Answers& answers);

// The answer to a permission hook whose request ended with `reply`. `tool_name` and `tool_input`
// are the hook JSON's members. An allow that cannot carry what the phone chose ("AskUserQuestion"
// without answers, answers without an input object to put them in) is "{}", so that Claude Code
// asks in the terminal rather than going on without them.
std::string reply_text(const HookReply& reply, std::optional<std::string_view> tool_name,
                       const proto::json::Value* tool_input);

}  // namespace vesk::agent::claude::server
