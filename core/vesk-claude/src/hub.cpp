#include <vesk/agent/claude/hub.hpp>

#include <algorithm>
#include <chrono>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
    const std::lock_guard lock(tick_mutex_);
    phones_.fetch_add(1);
    if (tick_ != Tick::resting)
        return;
    publish();
    tick_ = Tick::running;
    tick_woken_.send(true);
}

void AgentHub::phone_disconnected() {
    {
        const std::lock_guard lock(tick_mutex_);
        if (phones_.fetch_sub(1) != 1)
            return;
        // Rests from now on, not only from its next turn: a phone that comes back meanwhile is
        // sent a list read as it connects, like any other.
        if (tick_ == Tick::running)
            tick_ = Tick::resting;
    }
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
    finish(id, HookDecision{decision, std::move(answers)}, outcome, true);
}

void AgentHub::decide(std::string_view id, proto::Decision decision) {
    answer(id, decision, std::nullopt);
}

void AgentHub::finish(std::string_view id, HookReply reply, proto::ApprovalOutcome outcome) {
    finish(id, std::move(reply), outcome, false);
}

void AgentHub::finish(std::string_view id, HookReply reply, proto::ApprovalOutcome outcome,
                      bool decided) {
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
    if (decided && ended->decided) {
        // Claude Code has waited for the phone; the phones can wait for Claude Code's answer, which
        // the hook request that receives this gives before it tells them. With no hook request to
        // receive it, the phones are told here, unless one took it as it went.
        ended->decided->set(outcome);
        if (ended->reply.send(std::move(reply)) || !ended->decided->take())
            return;
    } else {
        ended->reply.send(std::move(reply));
    }
    send_event(HubEvent{HubEvent::ApprovalResolved{std::string(id), outcome}});
}

void hub::Decided::set(proto::ApprovalOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
}

std::optional<proto::ApprovalOutcome> hub::Decided::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
}

boost::asio::awaitable<void> AgentHub::tick_sessions(std::shared_ptr<AgentHub> hub,
                                                     std::chrono::steady_clock::duration interval) {
    // Not a coroutine: the rest starts here, so that a phone connecting before the task first
    // runs finds the list to refresh.
    auto woken = hub->tick_woken_.subscribe();
    {
        const std::lock_guard lock(hub->tick_mutex_);
        hub->tick_ = hub->phones_.load() == 0 ? Tick::resting : Tick::running;
    }
    return run_tick(std::move(hub), interval, std::move(woken));
}

bool AgentHub::tick_rests() {
    const std::lock_guard lock(tick_mutex_);
    return tick_ == Tick::resting;
}

boost::asio::awaitable<void> AgentHub::run_tick(std::shared_ptr<AgentHub> hub,
                                                std::chrono::steady_clock::duration interval,
                                                runtime::WatchReceiver<bool> woken) {
    // Once the tick has ended, phones no longer refresh in its place.
    struct Ended {
        AgentHub& hub;
        ~Ended() {
            const std::lock_guard lock(hub.tick_mutex_);
            hub.tick_ = Tick::none;
        }
    } const ended{*hub};
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        if (!hub->tick_rests()) {
            hub->refresh();
        } else {
            // The phone that woke the tick has refreshed. A wake left from a rest that ended
            // while the tick waited for its timer is taken here, and the tick rests on.
            while (hub->tick_rests())
                (void)co_await woken.receive();
            next = std::chrono::steady_clock::now();
        }
        next += interval;
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

void AgentHub::send_event(HubEvent event) {
    events_.send(std::move(event));
}

void AgentHub::send_session_list(proto::SessionList list) {
    session_list_.send(published(std::move(list)));
}

}  // namespace vesk::agent::claude
