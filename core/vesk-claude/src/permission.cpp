// Permission requests: open one for the phones, wait for its end, answer Claude Code.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
// showing it, and a later allow would be announced though nothing receives it. A phone's decision
// that reached the waiter but not Claude Code is announced then too, by `tell`.
class OpenRequest {
  public:
    OpenRequest(AgentHub& hub, std::string id, PhonesToTell tell)
        : hub_(hub), id_(std::move(id)), tell_(std::move(tell)) {}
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
    // The request ended through its channel; whoever answers Claude Code tells the phones.
    PhonesToTell ended() {
        open_ = false;
        return std::move(tell_);
    }

  private:
    AgentHub& hub_;
    std::string id_;
    bool open_ = true;
    PhonesToTell tell_;
};

using Sessions = std::map<std::string, hub::Session, std::less<>>;
using Requests = std::map<std::string, Pending, std::less<>>;

// A subagent's request (the hook JSON has a non-null "agent_id") waits for less.
std::chrono::milliseconds approval_timeout(const json::Value& hook,
                                           AgentHub::ApprovalTimeouts timeouts) {
    const json::Value* agent = hub::member(hook, "agent_id");
    return agent != nullptr && !agent->is_null() ? timeouts.subagent : timeouts.main;
}

// What the phones are shown of the request.
proto::ApprovalRequest approval_request(std::string id, std::string session_id,
                                        const json::Value& hook, const json::Value* tool_input,
                                        std::uint64_t expires_at_ms) {
    const std::string tool_name(hub::str_field(hook, "tool_name").value_or("tool"));
    hub::Description description = hub::describe(tool_name, tool_input);
    proto::ApprovalRequest request;
    request.id = std::move(id);
    request.session_id = std::move(session_id);
    request.tool_name = tool_name;
    request.title = std::move(description.title);
    request.detail = std::move(description.detail);
    request.expires_at_ms = expires_at_ms;
    if (tool_name == "AskUserQuestion")
        request.questions = hub::questions(tool_input);
    return request;
}

// Files the request under its id, its session waiting for it; gives back an entry that the id
// held already. Under the hub's lock.
std::optional<Pending> file_request(Sessions& sessions, Requests& pending, Pending entry,
                                    const json::Value& hook, std::uint64_t now) {
    hub::Session& session = hub::session_entry(sessions, entry.request.session_id, hook, now);
    session.updated_ms = now;
    hub::set_state(session.info, proto::SessionState::waiting_approval, now);
    const std::string id = entry.request.id;
    auto [slot, inserted] = pending.try_emplace(id, std::move(entry));
    if (inserted)
        return std::nullopt;
    return std::exchange(slot->second, std::move(entry));
}

// The request's end, or its expiry once `timeout` has passed: the phone's reply, or none.
asio::awaitable<HookReply> wait_for_end(runtime::OneShotReceiver<HookReply>& reply_rx,
                                        OpenRequest& open, std::chrono::milliseconds timeout) {
    std::vector<runtime::Waitable*> sources{&reply_rx};
    co_await runtime::wait_any(std::move(sources), std::chrono::steady_clock::now() + timeout);
    auto received = reply_rx.try_receive();
    if (!received) {
        // Ended here before looking again: a phone's decision that removed the entry first is
        // then in the channel and counts, as its announcement to the phones said.
        open.expire();
        received = reply_rx.try_receive();
    }
    if (received) {
        if (auto* value = std::get_if<HookReply>(&*received))
            co_return std::move(*value);
    }
    co_return std::nullopt;
}

// An allowed request counts for its session, which works again. Under the hub's lock.
void note_allowed(Sessions& sessions, std::string_view session_id) {
    if (const auto found = sessions.find(session_id); found != sessions.end()) {
        ++found->second.info.approvals_granted;
        hub::set_state(found->second.info, proto::SessionState::working, hub::now_ms());
    }
}

}  // namespace

asio::awaitable<HookReply> AgentHub::request_permission(json::Value hook) {
    return request_permission(std::move(hook), ApprovalTimeouts{});
}

asio::awaitable<HookReply> AgentHub::request_permission(json::Value hook,
                                                        ApprovalTimeouts timeouts) {
    auto opened = co_await open_request(std::move(hook), timeouts);
    opened.second.tell();
    co_return std::move(opened.first);
}

asio::awaitable<std::pair<HookReply, PhonesToTell>> AgentHub::open_request(
    json::Value hook, ApprovalTimeouts timeouts) {
    using Opened = std::pair<HookReply, PhonesToTell>;
    if (phones() == 0)
        co_return Opened{};
    const auto session_field = hub::str_field(hook, "session_id");
    if (!session_field)
        co_return Opened{};
    const std::string session_id(*session_field);
    const std::chrono::milliseconds timeout = approval_timeout(hook, timeouts);
    json::Value* tool_input = hub::member(hook, "tool_input");
    // The input may go back to Claude Code whole, with the answers in it.
    if (tool_input != nullptr)
        proto::codec::collapse_duplicates(*tool_input);

    const std::uint64_t now = hub::now_ms();
    // 16 hexadecimal digits that no other client can guess.
    auto id = util::random_hex<8>();
    if (!id)
        co_return Opened{};
    const proto::ApprovalRequest request = approval_request(
        *id, session_id, hook, tool_input, now + static_cast<std::uint64_t>(timeout.count()));

    auto [reply_tx, reply_rx] = runtime::oneshot<HookReply>();
    auto decided = std::make_shared<hub::Decided>();
    Pending entry{request, tool_input ? std::optional<json::Value>(*tool_input) : std::nullopt,
                  std::move(reply_tx), decided};
    std::optional<Pending> replaced = [&] {
        auto state = lock();
        return file_request(state->sessions, state->pending, std::move(entry), hook, now);
    }();
    // Outside the lock: dropping the older entry's sender ends its waiter with no decision.
    replaced.reset();
    OpenRequest open(*this, *id, PhonesToTell(this, *id, std::move(decided), std::nullopt));

    publish_change();
    send_event(HubEvent{HubEvent::ApprovalRequested{request}});

    HookReply reply = co_await wait_for_end(reply_rx, open, timeout);
    PhonesToTell tell = open.ended();
    tell.publish_ = true;
    if (reply && reply->decision == proto::Decision::allow)
        tell.allowed_session_ = session_id;
    co_return Opened{std::move(reply), std::move(tell)};
}

PhonesToTell::PhonesToTell(PhonesToTell&& other) noexcept
    : hub_(std::exchange(other.hub_, nullptr)),
      id_(std::move(other.id_)),
      decided_(std::move(other.decided_)),
      allowed_session_(std::move(other.allowed_session_)),
      publish_(other.publish_) {}

PhonesToTell& PhonesToTell::operator=(PhonesToTell&& other) noexcept {
    if (this != &other) {
        tell();
        hub_ = std::exchange(other.hub_, nullptr);
        id_ = std::move(other.id_);
        decided_ = std::move(other.decided_);
        allowed_session_ = std::move(other.allowed_session_);
        publish_ = other.publish_;
    }
    return *this;
}

PhonesToTell::~PhonesToTell() {
    tell();
}

void PhonesToTell::tell() {
    AgentHub* hub = std::exchange(hub_, nullptr);
    if (hub == nullptr)
        return;
    if (decided_) {
        if (const auto outcome = decided_->take())
            hub->send_event(HubEvent{HubEvent::ApprovalResolved{id_, *outcome}});
    }
    if (allowed_session_)
        note_allowed(hub->lock()->sessions, *allowed_session_);
    if (publish_)
        hub->publish_change();
}

asio::awaitable<AgentHub::PermissionAnswer> AgentHub::permission_reply(json::Value hook) {
    std::optional<std::string> tool_name;
    if (const auto name = hub::str_field(hook, "tool_name"))
        tool_name = std::string(*name);
    std::optional<json::Value> tool_input;
    if (const json::Value* input = hub::member(hook, "tool_input")) {
        tool_input = *input;
        proto::codec::collapse_duplicates(*tool_input);
    }
    auto opened = co_await open_request(std::move(hook), ApprovalTimeouts{});
    std::string text =
        server::reply_text(opened.first, tool_name, tool_input ? &*tool_input : nullptr);
    co_return PermissionAnswer{std::move(text), std::move(opened.second)};
}

}  // namespace vesk::agent::claude
