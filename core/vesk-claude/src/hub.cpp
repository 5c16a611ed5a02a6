#include <vesk/agent/claude/hub.hpp>

#include <algorithm>
#include <chrono>
#include <string>

#include <vesk/runtime/diag.hpp>

#include "sessionfile.hpp"

namespace vesk::agent::claude {

namespace hub {

std::uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void set_state(proto::AgentSession& session, proto::SessionState state, std::uint64_t now) {
    if (session.state == state)
        return;
    session.state = state;
    session.state_since_ms = now;
}

}  // namespace hub

namespace {

PublishedSessions published(proto::SessionList list) {
    auto frame = proto::EncodedFrame::of(proto::SessionsView{list});
    if (!frame) {
        // A list too large for one frame would end the session of every phone it is written to;
        // the sessions at its head, those waiting for the phone first, are the ones kept.
        const std::size_t dropped = proto::fit_to_frame(list);
        runtime::diag::warn("vesk_agent::claude", "session list too large for a frame; shortened",
                            {{"dropped", std::to_string(dropped)}});
        frame = proto::EncodedFrame::of(proto::SessionsView{list});
    }
    return PublishedSessions{std::move(list), std::move(frame).value()};
}

}  // namespace

AgentHub::AgentHub(std::optional<std::filesystem::path> sessions_dir)
    : sessions_dir_(std::move(sessions_dir)),
      session_files_(sessions_dir_ ? std::make_unique<sessionfile::Folder>(*sessions_dir_)
                                   : nullptr),
      session_list_(published(proto::SessionList{})),
      events_(EVENT_CAPACITY) {}

AgentHub::~AgentHub() = default;

AgentHub::Guard AgentHub::lock() {
    return Guard(mutex_, state_);
}

bool AgentHub::is_waiting(std::string_view session_id) {
    auto state = lock();
    const auto found = state->sessions.find(session_id);
    return found != state->sessions.end() &&
           found->second.info.state == proto::SessionState::waiting_approval;
}

bool AgentHub::has_session(std::string_view session_id) {
    auto state = lock();
    return state->sessions.contains(session_id);
}

std::vector<proto::ApprovalRequest> AgentHub::open_requests() {
    std::vector<proto::ApprovalRequest> requests;
    {
        auto state = lock();
        requests.reserve(state->pending.size());
        for (const auto& [id, pending] : state->pending)
            requests.push_back(pending.request);
    }
    std::stable_sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
        return a.expires_at_ms < b.expires_at_ms;
    });
    return requests;
}

runtime::BroadcastReceiver<HubEvent> AgentHub::subscribe_events() {
    return events_.subscribe();
}

runtime::WatchReceiver<PublishedSessions> AgentHub::subscribe_sessions() {
    return session_list_.subscribe();
}

void AgentHub::phone_connected() {
    phones_.fetch_add(1);
}

void AgentHub::phone_disconnected() {
    // The decrement and the test are one step, so exactly one disconnect sees the last phone go.
    if (phones_.fetch_sub(1) != 1)
        return;
    std::vector<std::string> ids;
    {
        auto state = lock();
        for (const auto& [id, pending] : state->pending)
            ids.push_back(id);
    }
    for (const std::string& id : ids)
        finish(id, std::nullopt, proto::ApprovalOutcome::expired);
}

void AgentHub::answer(std::string_view id, proto::Decision decision,
                      std::optional<proto::Answers> answers) {
    if (answers && (answers->empty() || decision != proto::Decision::allow))
        answers.reset();
    if (answers) {
        auto state = lock();
        const auto found = state->pending.find(id);
        const bool keep = found != state->pending.end() &&
                          !found->second.request.questions.empty() &&
                          found->second.tool_input.has_value();
        if (!keep)
            answers.reset();
    }
    const auto outcome = decision == proto::Decision::allow ? proto::ApprovalOutcome::allowed
                                                            : proto::ApprovalOutcome::denied;
    finish(id, HookDecision{decision, std::move(answers)}, outcome);
}

void AgentHub::decide(std::string_view id, proto::Decision decision) {
    answer(id, decision, std::nullopt);
}

void AgentHub::finish(std::string_view id, HookReply reply, proto::ApprovalOutcome outcome) {
    std::optional<Pending> ended;
    {
        auto state = lock();
        const auto found = state->pending.find(id);
        if (found == state->pending.end())
            return;
        ended.emplace(std::move(found->second));
        state->pending.erase(found);
    }
    // Outside the lock: a hook request that stopped waiting simply drops the reply.
    ended->reply.send(std::move(reply));
    send_event(HubEvent{HubEvent::ApprovalResolved{std::string(id), outcome}});
}

void AgentHub::send_event(HubEvent event) {
    events_.send(std::move(event));
}

void AgentHub::send_session_list(proto::SessionList list) {
    session_list_.send(published(std::move(list)));
}

}  // namespace vesk::agent::claude
