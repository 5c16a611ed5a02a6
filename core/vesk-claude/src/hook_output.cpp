/*
 * Builds the JSON text that answers a PermissionRequest hook. reply_text() chooses between allow,
 * deny and "{}", which carries no decision, and with_answers() puts the chosen answers into a copy
 * of the tool's input. Both kinds of decision are then written by decision_object(), reached
 * through hook_output_with().
 */
#include <vesk/agent/claude/hook_output.hpp>

#include <algorithm>

namespace vesk::agent::claude::server {

namespace json = proto::json;

namespace {

std::string decision_object(proto::Decision decision, const json::Value* updated_input) {
    std::string out = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{)";
    if (decision == proto::Decision::deny) {
        out += R"("behavior":"deny","message":)";
        json::write_string(out, DENY_MESSAGE);
    } else {
        out += R"("behavior":"allow")";
        if (updated_input != nullptr) {
            out += R"(,"updatedInput":)";
            json::write(out, *updated_input);
        }
    }
    // Closes decision, hookSpecificOutput and the outer object, all opened by the first literal.
    out += "}}}";
    return out;
}

}  // namespace

std::string hook_output(std::optional<proto::Decision> decision) {
    return hook_output_with(decision, nullptr);
}

std::string hook_output_with(std::optional<proto::Decision> decision,
                             const json::Value* updated_input) {
    if (!decision)
        return "{}";
    return decision_object(*decision,
                           *decision == proto::Decision::allow ? updated_input : nullptr);
}

std::optional<json::Value> with_answers(const json::Value* tool_input,
                                        const proto::Answers& answers) {
    if (tool_input == nullptr || !tool_input->is_object())
        return std::nullopt;
    json::Object chosen;
    chosen.reserve(answers.size());
    for (const auto& [question, label] : answers)
        chosen.push_back({question, label});
    // A copy, so the caller's input stays as it was. Input {"questions":[]} with the answer "Red"
    // to "Color?" becomes {"questions":[],"answers":{"Color?":"Red"}}.
    json::Value updated = *tool_input;
    json::Object& members = updated.as_object();
    const auto found = std::find_if(members.begin(), members.end(),
                                    [](const json::Member& m) { return m.name == "answers"; });
    // Replaced in place, as a second member of the same name would make the object ambiguous.
    if (found != members.end()) {
        found->value = std::move(chosen);
    } else {
        members.push_back({"answers", std::move(chosen)});
    }
    return updated;
}

std::string reply_text(const HookReply& reply, std::optional<std::string_view> tool_name,
                       const json::Value* tool_input) {
    if (!reply)
        return "{}";
    if (reply->decision == proto::Decision::deny)
        return hook_output(proto::Decision::deny);
    if (!reply->answers) {
        // A bare allow would let the questions pass with nothing chosen, so no decision is given;
        // other tools need no answers.
        if (tool_name == "AskUserQuestion")
            return "{}";
        return hook_output(proto::Decision::allow);
    }
    const auto updated = with_answers(tool_input, *reply->answers);
    // Answers came, but the input is absent or not an object and cannot hold them.
    if (!updated)
        return "{}";
    return hook_output_with(proto::Decision::allow, &*updated);
}

}  // namespace vesk::agent::claude::server
