// Permission requests: open one for the phones, wait for its end, answer Claude Code.

#include <array>
#include <vector>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hook_output.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/codec.hpp>
#include <vesk/runtime/wait.hpp>
#include <vesk/util/random_hex.hpp>

namespace vesk::agent::claude {

namespace asio = boost::asio;
namespace json = proto::json;

namespace {

// Ends the request as expired when its waiter goes away while it is still open (cancelled, or
// its frame destroyed because the hook's connection closed): otherwise the phones would go on
// showing it, and a later allow would be announced though nothing receives it.
class OpenRequest {
  public:
    OpenRequest(AgentHub& hub, std::string id) : hub_(hub), id_(std::move(id)) {}
    ~OpenRequest() {
        if (open_)
            expire();
    }
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;

    // Does nothing when another ending came first.
    void expire() {
        open_ = false;
        hub_.finish(id_, std::nullopt, proto::ApprovalOutcome::expired);
    }
    // The request ended through its channel.
    void ended() { open_ = false; }

  private:
    AgentHub& hub_;
    std::string id_;
    bool open_ = true;
};

}  // namespace

asio::awaitable<HookReply> AgentHub::request_permission(json::Value hook) {
    return request_permission(std::move(hook), ApprovalTimeouts{});
}

asio::awaitable<HookReply> AgentHub::request_permission(json::Value hook,
                                                        ApprovalTimeouts timeouts) {
    if (phones() == 0)
        co_return std::nullopt;
    const auto session_field = hub::str_field(hook, "session_id");
    if (!session_field)
        co_return std::nullopt;
    const std::string session_id(*session_field);
    const std::string tool_name(hub::str_field(hook, "tool_name").value_or("tool"));
    const json::Value* agent = hub::member(hook, "agent_id");
    const std::chrono::milliseconds timeout =
        agent != nullptr && !agent->is_null() ? timeouts.subagent : timeouts.main;
    json::Value* tool_input = hub::member(hook, "tool_input");
    // The input may go back to Claude Code whole, with the answers in it.
    if (tool_input != nullptr)
        proto::codec::collapse_duplicates(*tool_input);

    const std::uint64_t now = hub::now_ms();
    // 16 hexadecimal digits that no other client can guess.
    auto id = util::random_hex<8>();
    if (!id)
        co_return std::nullopt;
    hub::Description description = hub::describe(tool_name, tool_input);
    proto::ApprovalRequest request;
    request.id = *id;
    request.session_id = session_id;
    request.tool_name = tool_name;
    request.title = std::move(description.title);
    request.detail = std::move(description.detail);
    request.expires_at_ms = now + static_cast<std::uint64_t>(timeout.count());
    if (tool_name == "AskUserQuestion")
        request.questions = hub::questions(tool_input);

    auto [reply_tx, reply_rx] = runtime::oneshot<HookReply>();
    std::optional<Pending> replaced;
    {
        auto state = lock();
        hub::Session& session = hub::session_entry(state->sessions, session_id, hook, now);
        session.updated_ms = now;
        hub::set_state(session.info, proto::SessionState::waiting_approval, now);
        Pending entry{request, tool_input ? std::optional<json::Value>(*tool_input) : std::nullopt,
                      std::move(reply_tx)};
        auto [slot, inserted] = state->pending.try_emplace(*id, std::move(entry));
        if (!inserted)
            replaced.emplace(std::exchange(slot->second, std::move(entry)));
    }
    // Outside the lock: dropping the older entry's sender ends its waiter with no decision.
    replaced.reset();
    OpenRequest open(*this, *id);

    publish();
    send_event(HubEvent{HubEvent::ApprovalRequested{request}});

    std::vector<runtime::Waitable*> sources{&reply_rx};
    co_await runtime::wait_any(std::move(sources), std::chrono::steady_clock::now() + timeout);
    auto received = reply_rx.try_receive();
    if (!received) {
        // Ended here before looking again: a phone's decision that removed the entry first is
        // then in the channel and counts, as its announcement to the phones said.
        open.expire();
        received = reply_rx.try_receive();
    }
    open.ended();
    HookReply reply;
    if (received) {
        if (auto* value = std::get_if<HookReply>(&*received))
            reply = std::move(*value);
    }

    if (reply && reply->decision == proto::Decision::allow) {
        auto state = lock();
        if (const auto found = state->sessions.find(session_id); found != state->sessions.end()) {
            ++found->second.info.approvals_granted;
            hub::set_state(found->second.info, proto::SessionState::working, hub::now_ms());
        }
    }
    publish();
    co_return reply;
}

asio::awaitable<std::string> AgentHub::permission_reply(json::Value hook) {
    std::optional<std::string> tool_name;
    if (const auto name = hub::str_field(hook, "tool_name"))
        tool_name = std::string(*name);
    std::optional<json::Value> tool_input;
    if (const json::Value* input = hub::member(hook, "tool_input")) {
        tool_input = *input;
        proto::codec::collapse_duplicates(*tool_input);
    }
    const HookReply reply = co_await request_permission(std::move(hook));
    co_return server::reply_text(reply, tool_name, tool_input ? &*tool_input : nullptr);
}

}  // namespace vesk::agent::claude
