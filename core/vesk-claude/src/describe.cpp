/*
 * Turns a tool call's name and JSON input into the texts shown for it: a title, a detail and, for
 * AskUserQuestion, its questions with their options. describe() looks the name up in TOOLS, then
 * reads the input member that row names or joins the texts from questions(). Input of an
 * unexpected shape is skipped or shown as raw JSON, never reported as an error. Each text taken
 * from the input passes through truncate(), and nothing is kept between calls.
 */
#include <vesk/agent/claude/describe.hpp>

#include <array>
#include <utility>

namespace vesk::agent::claude::hub {

namespace json = proto::json;

namespace {

bool is_continuation(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx: "é" is C3 A9, and A9 & C0 gives 80.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct Tool {
    std::string_view name;
    std::string_view label;
    std::string_view detail_member;  // empty: the questions, or no member
};

constexpr std::array<Tool, 9> TOOLS{{
    {"Bash", "Run a command", "command"},
    {"Read", "Read a file", "file_path"},
    {"Edit", "Change a file", "file_path"},
    {"Write", "Change a file", "file_path"},
    {"MultiEdit", "Change a file", "file_path"},
    {"NotebookEdit", "Change a file", "file_path"},
    {"WebFetch", "Open a web page", "url"},
    {"WebSearch", "Search the web", "query"},
    {"AskUserQuestion", "Claude asks a question", ""},
}};

constexpr std::size_t DETAIL_CHARS = 4000;
constexpr std::size_t QUESTION_CHARS = 4000;
constexpr std::size_t HEADER_CHARS = 40;
constexpr std::size_t LABEL_CHARS = 200;
constexpr std::size_t DESCRIPTION_CHARS = 600;

std::string text_or_empty(const json::Value& value, std::string_view name, std::size_t max_chars) {
    const auto text = str_field(value, name);
    return text ? truncate(*text, max_chars) : std::string();
}

}  // namespace

const json::Value* member(const json::Value& value, std::string_view name) {
    if (!value.is_object())
        return nullptr;
    const json::Value* found = nullptr;
    // No early exit: when a name occurs twice the last one wins, so "a" in {"a":1,"a":2} gives 2.
    for (const json::Member& m : value.as_object()) {
        if (m.name == name)
            found = &m.value;
    }
    return found;
}

json::Value* member(json::Value& value, std::string_view name) {
    return const_cast<json::Value*>(member(std::as_const(value), name));
}

// The view points into `value` and is valid only while that string stays unchanged.
std::optional<std::string_view> str_field(const json::Value& value, std::string_view name) {
    const json::Value* found = member(value, name);
    if (found == nullptr || !found->is_string())
        return std::nullopt;
    return std::string_view(found->as_string());
}

std::string truncate(std::string_view text, std::size_t max_chars) {
    // Every character starts with exactly one byte that is not a continuation byte.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i]))
            continue;
        // Reached only where character max_chars + 1 starts, so a text of exactly max_chars stays
        // whole and no character is split. With max_chars 2, "aéb" is cut at byte 3 and gives
        // "aé…": the mark comes on top of the limit.
        if (chars == max_chars)
            return std::string(text.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(text);
}

Description describe(std::string_view tool_name, const json::Value* tool_input) {
    const Tool* tool = nullptr;
    for (const Tool& t : TOOLS) {
        if (t.name == tool_name)
            tool = &t;
    }
    Description out;
    out.title = std::string(tool ? tool->label : "Use a tool");
    out.title += " (";
    out.title += tool_name;
    out.title += ')';

    if (tool_input == nullptr)
        return out;
    std::string detail;
    // Must come before the member lookup, since this tool's row names no member; its questions go
    // one to a line.
    if (tool != nullptr && tool->name == "AskUserQuestion") {
        for (const proto::ApprovalQuestion& q : questions(tool_input)) {
            if (!detail.empty())
                detail += '\n';
            detail += q.question;
        }
    } else if (const auto text =
                   tool ? str_field(*tool_input, tool->detail_member) : std::nullopt) {
        detail = *text;
    } else {
        // An unknown tool, or a known one whose member is absent or not a string: the whole input
        // is shown, so that the reader still sees what the call would do.
        json::write(detail, *tool_input);
    }
    out.detail = truncate(detail, DETAIL_CHARS);
    return out;
}

std::vector<proto::ApprovalQuestion> questions(const json::Value* tool_input) {
    std::vector<proto::ApprovalQuestion> out;
    const json::Value* list = tool_input ? member(*tool_input, "questions") : nullptr;
    if (list == nullptr || !list->is_array())
        return out;
    for (const json::Value& element : list->as_array()) {
        const auto question = str_field(element, "question");
        const json::Value* options = member(element, "options");
        // Drops the whole element, while an option without a label drops only itself, so a
        // question can end up with no options.
        if (!question || options == nullptr || !options->is_array())
            continue;
        proto::ApprovalQuestion q;
        q.question = truncate(*question, QUESTION_CHARS);
        q.header = text_or_empty(element, "header", HEADER_CHARS);
        for (const json::Value& option : options->as_array()) {
            const auto label = str_field(option, "label");
            if (!label)
                continue;
            q.options.push_back({truncate(*label, LABEL_CHARS),
                                 text_or_empty(option, "description", DESCRIPTION_CHARS)});
        }
        const json::Value* multi = member(element, "multiSelect");
        q.multi_select = multi != nullptr && multi->is_bool() && multi->as_bool();
        out.push_back(std::move(q));
    }
    return out;
}

}  // namespace vesk::agent::claude::hub
