#pragma once

// The shared state of the Claude Code integration: every session the agent has heard of, every
// permission request that waits for a phone, and how many phones are connected. Changes reach the
// phones' session loops through two channels: the session list and the hub events.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vesk/agent/claude/transcript.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/runtime/broadcast.hpp>
#include <vesk/runtime/oneshot.hpp>
#include <vesk/runtime/watch.hpp>

namespace vesk::agent::claude {

// A phone's decision as the waiting hook request receives it.
struct HookDecision {
    proto::Decision decision = proto::Decision::deny;
    std::optional<proto::Answers> answers;
    friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

// What a waiting hook request receives: a decision, or none, after which Claude Code asks in the
// terminal as usual.
using HookReply = std::optional<HookDecision>;

struct HubEvent {
    struct ApprovalRequested {
        proto::ApprovalRequest request;
        friend bool operator==(const ApprovalRequested&, const ApprovalRequested&) = default;
    };
    struct ApprovalResolved {
        std::string id;
        proto::ApprovalOutcome outcome = proto::ApprovalOutcome::expired;
        friend bool operator==(const ApprovalResolved&, const ApprovalResolved&) = default;
    };

    std::variant<ApprovalRequested, ApprovalResolved> v;
    friend bool operator==(const HubEvent&, const HubEvent&) = default;
};

// One published session list with its `sessions` message, framed once: every phone's session loop
// writes these same bytes, rather than each encoding the whole list again.
struct PublishedSessions {
    proto::SessionList list;
    proto::EncodedFrame frame;
};

namespace sessionfile {
class Folder;
}

namespace hub {

// What the hub keeps of one session: what phones are shown, and two fields of its own.
struct Session {
    proto::AgentSession info;
    // The transcript path that the session's latest hook event reported.
    std::optional<std::string> transcript_path;
    // Time of the latest hook event or permission request; 0 for a session known only from its
    // session file.
    std::uint64_t updated_ms = 0;
};

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

// Changes the state, and its time only when the state really changes.
void set_state(proto::AgentSession& session, proto::SessionState state, std::uint64_t now);

}  // namespace hub

namespace hub {

// A phone's decision on one request, as its announcement to the phones waits for the hook's
// answer: taken once, by the waiter that has answered Claude Code, or by the decision itself when
// no waiter receives it.
class Decided {
  public:
    void set(proto::ApprovalOutcome outcome);
    std::optional<proto::ApprovalOutcome> take();

  private:
    std::mutex mutex_;
    std::optional<proto::ApprovalOutcome> outcome_;
};

}  // namespace hub

// One permission request that waits for its end.
struct Pending {
    proto::ApprovalRequest request;
    // The hook JSON's "tool_input" exactly as it arrived; absent when the member was missing.
    std::optional<proto::json::Value> tool_input;
    runtime::OneShotSender<HookReply> reply;
    // Shared with the hook request that waits, when one does: see PhonesToTell.
    std::shared_ptr<hub::Decided> decided{};
};

class AgentHub;

// What the phones are told once a permission request has ended and Claude Code has its answer:
// the phone's decision, unless it was announced already, and the session list that the end
// changed. Told when the object goes, so that a hook request that is abandoned midway still tells
// them.
class PhonesToTell {
  public:
    PhonesToTell() = default;
    PhonesToTell(PhonesToTell&& other) noexcept;
    PhonesToTell& operator=(PhonesToTell&& other) noexcept;
    ~PhonesToTell();

    void tell();

  private:
    friend class AgentHub;
    PhonesToTell(AgentHub* hub, std::string id, std::shared_ptr<hub::Decided> decided,
                 std::optional<std::string> allowed_session)
        : hub_(hub),
          id_(std::move(id)),
          decided_(std::move(decided)),
          allowed_session_(std::move(allowed_session)) {}

    AgentHub* hub_ = nullptr;
    std::string id_;
    std::shared_ptr<hub::Decided> decided_;
    // The session whose request a phone allowed: it counts the approval and works again.
    std::optional<std::string> allowed_session_;
    // Whether the list is sent too: not for a request whose waiter was abandoned midway.
    bool publish_ = false;
};

class AgentHub {
  public:
    // A phone that falls further behind than this loses the oldest events and catches up from
    // open_requests.
    static constexpr std::size_t EVENT_CAPACITY = 64;

    // `sessions_dir` is Claude Code's ".claude/sessions" folder; absent when the home folder is
    // unknown. Starts no task and reads no file.
    explicit AgentHub(std::optional<std::filesystem::path> sessions_dir);
    ~AgentHub();

    AgentHub(const AgentHub&) = delete;
    AgentHub& operator=(const AgentHub&) = delete;

    const std::optional<std::filesystem::path>& sessions_dir() const { return sessions_dir_; }

    bool is_waiting(std::string_view session_id);
    bool has_session(std::string_view session_id);
    // Every open request, soonest expiry first.
    std::vector<proto::ApprovalRequest> open_requests();

    // Events sent after the call, none before.
    runtime::BroadcastReceiver<HubEvent> subscribe_events();
    // The list as last published counts as seen; every later publication wakes the receiver.
    runtime::WatchReceiver<PublishedSessions> subscribe_sessions();

    // The phone that ends the session tick's rest refreshes the list before it returns, so that
    // the list the phone is sent first is never one from before the rest.
    void phone_connected();
    // When the last phone leaves, every open request ends as expired: nobody is left to answer,
    // so Claude Code falls back to asking in the terminal; and the session tick rests.
    void phone_disconnected();
    std::uint64_t phones() const { return phones_.load(); }

    // A phone's decision. Answers pass only with allow, to a request that asks questions and whose
    // hook carried a tool input to put them into; otherwise they are dropped.
    void answer(std::string_view id, proto::Decision decision,
                std::optional<proto::Answers> answers);
    void decide(std::string_view id, proto::Decision decision);
    // Ends an open request exactly once: its waiting hook request gets the reply and every phone
    // the resolution. An id that is not open is ignored.
    void finish(std::string_view id, HookReply reply, proto::ApprovalOutcome outcome);

    // Session history (transcript.cpp).
    // The transcript of a session the hub knows, opened, only when the opened file is a regular
    // file inside Claude Code's "projects" folder beside `sessions_dir`: the path its hook events
    // reported (nothing else is tried then), or else "{id}.jsonl" in one of the project folders.
    // The file is checked after it is opened, so that a link changed meanwhile cannot lead out.
    std::optional<transcript::OpenTranscript> transcript_path(std::string_view session_id);

    // Hook events, the session list and permission requests (events.cpp, permission.cpp).
    // A session without a live session file and without an open request is forgotten this long
    // after its last hook event or request.
    static constexpr std::uint64_t SESSION_FORGET_MS = 1'800'000;

    // How long a permission request waits for a phone; a request from a subagent (the hook JSON
    // has a non-null "agent_id") waits for less.
    struct ApprovalTimeouts {
        std::chrono::milliseconds main{110'000};
        std::chrono::milliseconds subagent{30'000};
    };

    // Takes one hook event as Claude Code wrote it (a parsed JSON value; repeated members count
    // with their last value) and publishes the list. An event that names no session, and
    // "Notification" and "SubagentStop", change nothing and publish nothing.
    void handle_event(proto::json::Value event);
    // Reads the session files, merges them into the sessions, forgets the sessions that are gone
    // and sends the sorted list, also when nothing changed. Never fails: unusable files are
    // skipped one by one.
    void publish();
    // The session tick: the same as publish.
    void refresh();
    // Runs the session tick until cancelled: a refresh every `interval` while a phone is
    // connected, for the sessions that come and go without a hook event. While none is, the tick
    // rests and reads no file; the phone that ends the rest refreshes on its own. Whether it rests
    // is settled at the call, before the returned task first runs. One tick per hub.
    static boost::asio::awaitable<void> tick_sessions(std::shared_ptr<AgentHub> hub,
                                                      std::chrono::steady_clock::duration interval);

    // The permission route. Opens a request that every phone is shown, waits for its end and
    // gives the phone's decision, or none (Claude Code then asks in the terminal): at once when
    // no phone is connected or the hook JSON names no session. Cancelling the awaiting coroutine
    // or destroying its frame (the hook's connection closed) ends a request that is still open as
    // expired, so that phones never show a request that nobody waits for.
    boost::asio::awaitable<HookReply> request_permission(proto::json::Value hook);
    boost::asio::awaitable<HookReply> request_permission(proto::json::Value hook,
                                                         ApprovalTimeouts timeouts);
    // request_permission, answered as the text that Claude Code reads from its permission hook:
    // "{}" or the decision JSON (server::reply_text). The phones are told of the request's end by
    // `later`, which the caller lets go once Claude Code has the text: a phone's decision reaches
    // Claude Code before any phone hears of it.
    struct PermissionAnswer {
        std::string text;
        PhonesToTell later;
    };
    boost::asio::awaitable<PermissionAnswer> permission_reply(proto::json::Value hook);

  private:
    // The tests set up and inspect the maps directly (tests/hub_test_access.hpp).
    friend struct AgentHubTestAccess;

    struct State {
        std::map<std::string, hub::Session, std::less<>> sessions;
        std::map<std::string, Pending, std::less<>> pending;
    };

    // The hub's maps under its lock. Held only while the maps are worked on: never across a wait,
    // a channel send or a call of another hub operation, each of which takes the lock itself.
    class Guard {
      public:
        State* operator->() { return state_; }
        State& operator*() { return *state_; }

      private:
        friend class AgentHub;
        Guard(std::mutex& mutex, State& state) : lock_(mutex), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        State* state_;
    };

    Guard lock();

    friend class PhonesToTell;

    void send_event(HubEvent event);
    void send_session_list(proto::SessionList list);
    // Ends the request as finish does; a phone's decision is announced by the hook request that
    // receives it, once Claude Code has its answer.
    void finish(std::string_view id, HookReply reply, proto::ApprovalOutcome outcome, bool decided);
    // The request's whole road; the phones are told of its end by the second member.
    boost::asio::awaitable<std::pair<HookReply, PhonesToTell>> open_request(
        proto::json::Value hook, ApprovalTimeouts timeouts);
    // The list after a change that a permission request made to the sessions known, with the
    // session files as last read: on the permission road, where reading the folder again would
    // hold up the phones and Claude Code. Sessions are found and forgotten by the next publish.
    void publish_change();
    // publish, or publish_change when the folder is not to be read.
    void send_sessions(bool read_folder);

    enum class Tick { none, running, resting };
    // True when the tick is to rest now.
    bool tick_rests();
    static boost::asio::awaitable<void> run_tick(std::shared_ptr<AgentHub> hub,
                                                 std::chrono::steady_clock::duration interval,
                                                 runtime::WatchReceiver<bool> woken);

    std::optional<std::filesystem::path> sessions_dir_;
    // The session files of `sessions_dir_`, kept read between publications.
    std::unique_ptr<sessionfile::Folder> session_files_;
    runtime::Watch<PublishedSessions> session_list_;
    runtime::Broadcast<HubEvent> events_;
    std::mutex mutex_;
    State state_;
    std::atomic<std::uint64_t> phones_{0};
    // Guards `tick_` and every change of `phones_`, so that the tick and a phone that connects
    // agree on which of the two refreshes, and a second phone cannot be sent the list before the
    // first one's refresh is done.
    std::mutex tick_mutex_;
    Tick tick_ = Tick::none;
    // Sent to by the phone that ends the tick's rest; the value means nothing.
    runtime::Watch<bool> tick_woken_;
};

namespace hub {

// The session of that id, created from the hook event's "cwd" when the map does not hold it yet.
// Under the hub's lock.
Session& session_entry(std::map<std::string, Session, std::less<>>& sessions,
                       std::string_view session_id, const proto::json::Value& event,
                       std::uint64_t now);

}  // namespace hub

}  // namespace vesk::agent::claude
