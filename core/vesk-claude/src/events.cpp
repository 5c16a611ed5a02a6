// Hook events and the session list.

#include <algorithm>
#include <array>
#include <vector>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/codec.hpp>

#include "sessionfile.hpp"

namespace vesk::agent::claude {

namespace json = proto::json;
using proto::SessionState;

namespace {

constexpr std::size_t PROMPT_CHARS = 2000;
constexpr std::size_t REPLY_CHARS = 2000;
constexpr std::size_t ACTIVITY_CHARS = 120;
constexpr std::size_t TITLE_CHARS = 120;
constexpr std::string_view DEFAULT_NAME = "Claude Code";

// Unicode's White_Space characters: names and prompts are typed by people, with more than ASCII
// blanks at hand.
constexpr std::array<char32_t, 25> WHITE_SPACE{
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// The code point that starts at `text[i]` and its length in bytes; the text is valid UTF-8, as
// every string of the JSON reader is.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return {c, 1};
    if (c < 0xE0 && i + 1 < text.size())
        return {((c & 0x1Fu) << 6) | b(1), 2};
    if (c < 0xF0 && i + 2 < text.size())
        return {((c & 0x0Fu) << 12) | (b(1) << 6) | b(2), 3};
    if (i + 3 < text.size())
        return {((c & 0x07u) << 18) | (b(1) << 12) | (b(2) << 6) | b(3), 4};
    return {0xFFFD, 1};
}

bool is_white(char32_t c) {
    return std::find(WHITE_SPACE.begin(), WHITE_SPACE.end(), c) != WHITE_SPACE.end();
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, n] = decode_at(text, i);
        if (!is_white(c))
            break;
        i += n;
    }
    return text.substr(i);
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    // The end of the last character that is not white space.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = decode_at(text, i);
        i += n;
        if (!is_white(c))
            end = i;
    }
    return text.substr(0, end);
}

// The last component of a path, the way a session is named after its working folder: "." steps
// and repeated or trailing separators do not count, and a path that ends in ".." or names only
// the root has none.
std::string session_name(std::optional<std::string_view> cwd) {
    std::string_view last;
    std::string_view rest = cwd.value_or("");
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".")
            last = part;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (last.empty() || last == "..")
        return std::string(DEFAULT_NAME);
    return std::string(last);
}

// The detail's first line: up to its first line feed, without a carriage return just before it.
std::string_view first_line(std::string_view detail) {
    const auto feed = detail.find('\n');
    if (feed == std::string_view::npos)
        return detail;
    std::string_view line = detail.substr(0, feed);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Waiting first, then working, then idle.
int rank(SessionState state) {
    switch (state) {
        case SessionState::waiting_approval:
            return 0;
        case SessionState::working:
            return 1;
        case SessionState::idle:
            return 2;
    }
    return 3;
}

}  // namespace

hub::Session& hub::session_entry(std::map<std::string, Session, std::less<>>& sessions,
                                 std::string_view session_id, const json::Value& event,
                                 std::uint64_t now) {
    if (const auto found = sessions.find(session_id); found != sessions.end()) {
        return found->second;
    }
    Session session;
    session.info.id = std::string(session_id);
    session.info.tool = "claude_code";
    session.info.title = session_name(str_field(event, "cwd"));
    session.info.project = session.info.title;
    session.info.state = SessionState::idle;
    session.info.started_at_ms = now;
    session.info.state_since_ms = now;
    session.updated_ms = now;
    return sessions.emplace(std::string(session_id), std::move(session)).first->second;
}

void AgentHub::handle_event(json::Value event) {
    const auto id_field = hub::str_field(event, "session_id");
    if (!id_field)
        return;
    const std::string session_id(*id_field);
    const std::string_view name = hub::str_field(event, "hook_event_name").value_or("");
    if (name == "Notification" || name == "SubagentStop")
        return;

    const bool session_end = name == "SessionEnd";
    const bool tool_event = name == "PreToolUse" || name == "PostToolUse";
    // Every event of the table but "SessionStart" shows that Claude Code went on without the
    // phone: the session's open requests were answered elsewhere.
    const bool ends_requests =
        session_end || tool_event || name == "UserPromptSubmit" || name == "Stop";

    json::Value* tool_input = tool_event ? hub::member(event, "tool_input") : nullptr;
    std::string activity;
    if (tool_event) {
        if (tool_input != nullptr)
            proto::codec::collapse_duplicates(*tool_input);
        const std::string_view tool_name = hub::str_field(event, "tool_name").value_or("");
        const hub::Description description = hub::describe(tool_name, tool_input);
        std::string text(tool_name);
        text += ": ";
        text += first_line(description.detail);
        activity = hub::truncate(text, ACTIVITY_CHARS);
    }

    const std::uint64_t now = hub::now_ms();
    std::vector<std::string> answered;
    {
        auto state = lock();
        // Claude Code runs a tool call's PreToolUse hook before its PermissionRequest, but both
        // travel on their own, so the PreToolUse event can arrive after the request opened. That
        // late precursor, recognised by the same tool and input, leaves its request open.
        bool precursor = false;
        if (ends_requests) {
            const std::string_view request_tool =
                hub::str_field(event, "tool_name").value_or("tool");
            for (const auto& [id, pending] : state->pending) {
                if (pending.request.session_id != session_id)
                    continue;
                const bool same_call =
                    name == "PreToolUse" && pending.request.tool_name == request_tool &&
                    (tool_input ? pending.tool_input && *pending.tool_input == *tool_input
                                : !pending.tool_input);
                if (same_call) {
                    precursor = true;
                } else {
                    answered.push_back(id);
                }
            }
        }

        if (session_end) {
            if (const auto found = state->sessions.find(session_id);
                found != state->sessions.end()) {
                state->sessions.erase(found);
            }
        } else {
            hub::Session& session = hub::session_entry(state->sessions, session_id, event, now);
            proto::AgentSession& info = session.info;
            session.updated_ms = now;
            if (const auto path = hub::str_field(event, "transcript_path")) {
                session.transcript_path = std::string(*path);
            }
            if (const auto mode = hub::str_field(event, "permission_mode")) {
                info.permission_mode = std::string(*mode);
            }
            if (name == "SessionStart") {
                hub::set_state(info, SessionState::idle, now);
            } else if (name == "UserPromptSubmit") {
                const auto prompt = hub::str_field(event, "prompt");
                // Texts that Claude Code injects as prompts (slash commands, reminders) start
                // with a tag; they are not what the user asked.
                if (prompt && !trim_start(*prompt).starts_with('<')) {
                    info.last_prompt = hub::truncate(*prompt, PROMPT_CHARS);
                }
                info.activity.reset();
                hub::set_state(info, SessionState::working, now);
            } else if (tool_event) {
                info.activity = std::move(activity);
                // A request still open after its own precursor keeps the session waiting.
                if (!precursor)
                    hub::set_state(info, SessionState::working, now);
            } else if (name == "Stop") {
                if (const auto reply = hub::str_field(event, "last_assistant_message")) {
                    info.last_reply = hub::truncate(*reply, REPLY_CHARS);
                }
                info.activity.reset();
                hub::set_state(info, SessionState::idle, now);
            }
        }
    }

    for (const std::string& id : answered) {
        finish(id, std::nullopt, proto::ApprovalOutcome::answered_elsewhere);
    }
    publish();
}

void AgentHub::publish() {
    // Read before the lock: the files are small, but their reading must not hold up the phones.
    const sessionfile::SessionFiles files =
        sessions_dir_ ? sessionfile::read_dir(*sessions_dir_) : sessionfile::SessionFiles{};
    const std::uint64_t now = hub::now_ms();

    proto::SessionList list;
    {
        auto state = lock();
        std::vector<std::string_view> with_requests;
        with_requests.reserve(state->pending.size());
        for (const auto& [id, pending] : state->pending) {
            with_requests.push_back(pending.request.session_id);
        }
        const auto has_request = [&](std::string_view session_id) {
            return std::find(with_requests.begin(), with_requests.end(), session_id) !=
                   with_requests.end();
        };

        std::erase_if(state->sessions, [&](const auto& entry) {
            const auto& [id, session] = entry;
            const auto file = files.find(id);
            if (file != files.end() && file->second.live)
                return false;
            if (has_request(id))
                return false;
            const std::uint64_t idle = now > session.updated_ms ? now - session.updated_ms : 0;
            return idle >= SESSION_FORGET_MS;
        });

        for (const auto& [id, file] : files) {
            // A file without a pid tells nothing about whether its session still runs.
            if (!file.live || !file.pid || state->sessions.contains(id))
                continue;
            hub::Session session;
            session.info.id = id;
            session.info.tool = "claude_code";
            session.info.title = session_name(file.cwd);
            session.info.project = session.info.title;
            session.info.state = file.busy ? SessionState::working : SessionState::idle;
            session.info.started_at_ms = file.started_at_ms.value_or(now);
            session.info.state_since_ms = now;
            session.updated_ms = 0;
            state->sessions.emplace(id, std::move(session));
        }

        // Sorted as pointers, so that only the copies for the list are made.
        std::vector<const proto::AgentSession*> order;
        order.reserve(state->sessions.size());
        for (auto& [id, session] : state->sessions) {
            if (const auto file = files.find(id); file != files.end()) {
                if (file->second.name) {
                    const std::string_view name = trim(*file->second.name);
                    if (!name.empty())
                        session.info.title = hub::truncate(name, TITLE_CHARS);
                }
                if (file->second.started_at_ms) {
                    session.info.started_at_ms = *file->second.started_at_ms;
                }
            }
            order.push_back(&session.info);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
            if (rank(a->state) != rank(b->state))
                return rank(a->state) < rank(b->state);
            return a->state_since_ms > b->state_since_ms;
        });
        list.sessions.reserve(order.size());
        for (const proto::AgentSession* session : order)
            list.sessions.push_back(*session);
    }
    send_session_list(std::move(list));
}

void AgentHub::refresh() {
    publish();
}

}  // namespace vesk::agent::claude
