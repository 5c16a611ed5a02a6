// Hook events and the session list.

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/codec.hpp>
#include <vesk/util/utf8.hpp>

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

// The hook events that the hub tells apart; "Notification" and "SubagentStop" change nothing, and
// any other event only marks its session as seen.
enum class EventKind {
    ignored,
    session_start,
    user_prompt_submit,
    pre_tool_use,
    post_tool_use,
    stop,
    session_end,
    other,
};

EventKind kind_of(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, EventKind>, 8> KINDS{{
        {"Notification", EventKind::ignored},
        {"SubagentStop", EventKind::ignored},
        {"SessionStart", EventKind::session_start},
        {"UserPromptSubmit", EventKind::user_prompt_submit},
        {"PreToolUse", EventKind::pre_tool_use},
        {"PostToolUse", EventKind::post_tool_use},
        {"Stop", EventKind::stop},
        {"SessionEnd", EventKind::session_end},
    }};
    for (const auto& [known, kind] : KINDS) {
        if (name == known)
            return kind;
    }
    return EventKind::other;
}

bool is_tool_event(EventKind kind) {
    return kind == EventKind::pre_tool_use || kind == EventKind::post_tool_use;
}

// Every event of the table but "SessionStart" shows that Claude Code went on without the phone:
// the session's open requests were answered elsewhere.
bool ends_requests(EventKind kind) {
    return kind == EventKind::session_end || is_tool_event(kind) ||
           kind == EventKind::user_prompt_submit || kind == EventKind::stop;
}

// What a tool event shows on the phones: the tool and the first line of what it does.
std::string tool_activity(const json::Value& event, const json::Value* tool_input) {
    const std::string_view tool_name = hub::str_field(event, "tool_name").value_or("");
    const hub::Description description = hub::describe(tool_name, tool_input);
    std::string text(tool_name);
    text += ": ";
    text += first_line(description.detail);
    return hub::truncate(text, ACTIVITY_CHARS);
}

// The session's open requests that an event ends, and whether one of them stays open.
struct Answered {
    std::vector<std::string> ids;
    bool precursor = false;
};

// Claude Code runs a tool call's PreToolUse hook before its PermissionRequest, but both travel on
// their own, so the PreToolUse event can arrive after the request opened. That late precursor,
// recognised by the same tool and input, leaves its request open. Under the hub's lock.
Answered answered_elsewhere(const std::map<std::string, Pending, std::less<>>& pending,
                            std::string_view session_id, EventKind kind, const json::Value& event,
                            const json::Value* tool_input) {
    Answered answered;
    const std::string_view request_tool = hub::str_field(event, "tool_name").value_or("tool");
    for (const auto& [id, open] : pending) {
        if (open.request.session_id != session_id)
            continue;
        const bool same_call =
            kind == EventKind::pre_tool_use && open.request.tool_name == request_tool &&
            (tool_input ? open.tool_input && *open.tool_input == *tool_input : !open.tool_input);
        if (same_call) {
            answered.precursor = true;
        } else {
            answered.ids.push_back(id);
        }
    }
    return answered;
}

// What every event but the session's end records.
void note_event(hub::Session& session, const json::Value& event, std::uint64_t now) {
    session.updated_ms = now;
    if (const auto path = hub::str_field(event, "transcript_path")) {
        session.transcript_path = std::string(*path);
    }
    if (const auto mode = hub::str_field(event, "permission_mode")) {
        session.info.permission_mode = std::string(*mode);
    }
}

void on_prompt(proto::AgentSession& info, const json::Value& event, std::uint64_t now) {
    const auto prompt = hub::str_field(event, "prompt");
    // Texts that Claude Code injects as prompts (slash commands, reminders) start with a tag;
    // they are not what the user asked.
    if (prompt && !util::trim_white_space_start(*prompt).starts_with('<')) {
        info.last_prompt = hub::truncate(*prompt, PROMPT_CHARS);
    }
    info.activity.reset();
    hub::set_state(info, SessionState::working, now);
}

void on_tool(proto::AgentSession& info, std::string activity, bool precursor, std::uint64_t now) {
    info.activity = std::move(activity);
    // A request still open after its own precursor keeps the session waiting.
    if (!precursor)
        hub::set_state(info, SessionState::working, now);
}

void on_stop(proto::AgentSession& info, const json::Value& event, std::uint64_t now) {
    if (const auto reply = hub::str_field(event, "last_assistant_message")) {
        info.last_reply = hub::truncate(*reply, REPLY_CHARS);
    }
    info.activity.reset();
    hub::set_state(info, SessionState::idle, now);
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

// The list the phones are sent: each session's name and start time as its file now tells them,
// waiting first, then working, then idle, the latest change first within each.
proto::SessionList session_list(std::map<std::string, hub::Session, std::less<>>& sessions,
                                const sessionfile::SessionFiles& files) {
    // Sorted as pointers, so that only the copies for the list are made.
    std::vector<const proto::AgentSession*> order;
    order.reserve(sessions.size());
    for (auto& [id, session] : sessions) {
        if (const auto file = files.find(id); file != files.end()) {
            if (file->second.name) {
                const std::string_view name = util::trim_white_space(*file->second.name);
                // Compared first: the title is nearly always the name it had already.
                if (!name.empty() && session.info.title != name)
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
    proto::SessionList list;
    list.sessions.reserve(order.size());
    for (const proto::AgentSession* session : order)
        list.sessions.push_back(*session);
    return list;
}

// Forgets the sessions that are gone, and takes in those that only their files tell of. `live`
// says whether a file's process may still run. Under the hub's lock.
template <class Live>
void forget_and_find(std::map<std::string, hub::Session, std::less<>>& sessions,
                     const std::map<std::string, Pending, std::less<>>& pending,
                     const sessionfile::SessionFiles& files, Live&& live, std::uint64_t now) {
    std::vector<std::string_view> with_requests;
    with_requests.reserve(pending.size());
    for (const auto& [id, open] : pending) {
        with_requests.push_back(open.request.session_id);
    }
    const auto has_request = [&](std::string_view session_id) {
        return std::find(with_requests.begin(), with_requests.end(), session_id) !=
               with_requests.end();
    };

    std::erase_if(sessions, [&](const auto& entry) {
        const auto& [id, session] = entry;
        const std::uint64_t idle = now > session.updated_ms ? now - session.updated_ms : 0;
        if (idle < AgentHub::SESSION_FORGET_MS || has_request(id))
            return false;
        const auto file = files.find(id);
        return file == files.end() || !live(*file);
    });

    for (const auto& entry : files) {
        const auto& [id, file] = entry;
        // A file without a pid tells nothing about whether its session still runs.
        if (!file.pid || sessions.contains(id) || !live(entry))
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
        sessions.emplace(id, std::move(session));
    }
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
    const EventKind kind = kind_of(hub::str_field(event, "hook_event_name").value_or(""));
    if (kind == EventKind::ignored)
        return;

    json::Value* tool_input = nullptr;
    std::string activity;
    if (is_tool_event(kind)) {
        tool_input = hub::member(event, "tool_input");
        if (tool_input != nullptr)
            proto::codec::collapse_duplicates(*tool_input);
        activity = tool_activity(event, tool_input);
    }

    const std::uint64_t now = hub::now_ms();
    Answered answered;
    {
        auto state = lock();
        if (ends_requests(kind))
            answered = answered_elsewhere(state->pending, session_id, kind, event, tool_input);
        if (kind == EventKind::session_end) {
            state->sessions.erase(session_id);
        } else {
            hub::Session& session = hub::session_entry(state->sessions, session_id, event, now);
            note_event(session, event, now);
            switch (kind) {
                case EventKind::session_start:
                    hub::set_state(session.info, SessionState::idle, now);
                    break;
                case EventKind::user_prompt_submit:
                    on_prompt(session.info, event, now);
                    break;
                case EventKind::pre_tool_use:
                case EventKind::post_tool_use:
                    on_tool(session.info, std::move(activity), answered.precursor, now);
                    break;
                case EventKind::stop:
                    on_stop(session.info, event, now);
                    break;
                case EventKind::ignored:
                case EventKind::session_end:
                case EventKind::other:
                    break;
            }
        }
    }

    for (const std::string& id : answered.ids) {
        finish(id, std::nullopt, proto::ApprovalOutcome::answered_elsewhere);
    }
    publish();
}

void AgentHub::publish() {
    send_sessions(true);
}

void AgentHub::publish_change() {
    send_sessions(false);
}

void AgentHub::send_sessions(bool read_folder) {
    // Read before the lock: the files are small, but their reading must not hold up the phones.
    std::shared_ptr<const sessionfile::SessionFiles> read;
    if (session_files_)
        read = read_folder ? session_files_->read() : session_files_->last();
    static const sessionfile::SessionFiles none;
    const sessionfile::SessionFiles& files = read ? *read : none;
    // A process ends without its file changing, so every publication asks again; but only about
    // the files whose answer decides something, at most once each: a session that is kept anyway
    // (recently heard of, or with an open request) needs none.
    // Keyed by the files' own ids, which outlive the hub's sessions erased meanwhile.
    std::unordered_map<std::string_view, bool> asked;
    const auto live = [&](const sessionfile::SessionFiles::value_type& file) {
        if (!file.second.pid)
            return true;
        const auto [answer, first] = asked.try_emplace(file.first, true);
        if (first)
            answer->second = sessionfile::process_may_exist(*file.second.pid);
        return answer->second;
    };
    const std::uint64_t now = hub::now_ms();

    proto::SessionList list;
    {
        auto state = lock();
        if (read_folder)
            forget_and_find(state->sessions, state->pending, files, live, now);
        list = session_list(state->sessions, files);
    }
    send_session_list(std::move(list));
}

void AgentHub::refresh() {
    publish();
}

}  // namespace vesk::agent::claude
