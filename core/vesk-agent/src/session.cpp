#include "session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/claude/transcript.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/media.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/abort_on_drop.hpp>
#include <vesk/runtime/queue.hpp>
#include <vesk/runtime/wait.hpp>
#include <vesk/runtime/watch.hpp>

#include "connection.hpp"

namespace vesk::agent {

namespace asio = boost::asio;
using proto::AgentMessage;
using proto::ClientMessage;
using session::TlsStream;

namespace {

using Result = vesk::expected<void, ConnError>;
using Inbound = vesk::expected<ClientMessage, proto::ProtoError>;

// Back-pressure on the phone: while this many decoded messages wait, the reader stops reading.
constexpr std::size_t INBOUND_QUEUE_CAPACITY = 8;
constexpr auto PAIRED_CHECK_INTERVAL = std::chrono::seconds(1);
// How far from its due time the paired check may be made: early on a wake-up that comes anyway
// (the metrics' each second), late when only its timer wakes the loop.
constexpr auto PAIRED_CHECK_SLACK = std::chrono::milliseconds(100);
// Frames gathered for one write are sent once they reach this size, so that a burst of large
// messages is not held back in memory until the burst ends.
constexpr std::size_t BATCH_BYTES = 64 * 1024;

constexpr std::string_view SESSION_CLOSED = "This session is no longer open.";
constexpr std::string_view SESSION_WAITING =
    "This session is waiting for you; answer its request first.";
constexpr std::string_view JOB_FAILED = "Something went wrong on the Mac.";

asio::awaitable<void> read_loop(std::shared_ptr<TlsStream> stream,
                                runtime::QueueSender<Inbound> inbound) {
    for (;;) {
        Inbound frame = co_await proto::read_frame<ClientMessage>(*stream);
        const bool last = !frame.has_value();
        if (!co_await inbound.send(std::move(frame)) || last)
            co_return;
    }
}

AgentMessage to_message(const claude::HubEvent& event) {
    if (const auto* requested = std::get_if<claude::HubEvent::ApprovalRequested>(&event.v)) {
        return AgentMessage::ApprovalRequested{requested->request};
    }
    const auto& resolved = std::get<claude::HubEvent::ApprovalResolved>(event.v);
    return AgentMessage::ApprovalResolved{resolved.id, resolved.outcome};
}

// When the session checks that its phone is still paired. The check rides on the loop's wake-ups
// for other sources once it is nearly due; its timer wakes the loop only when nothing else has by
// a little after that. One timer for the session, moved at each check, which comes at a wake-up
// that writes anyway: a deadline per wait would be set and cancelled on every message.
class PairedCheck {
  public:
    // Due at once. `strand` is the session loop's, on which the timer's handler runs too.
    explicit PairedCheck(const asio::any_io_executor& strand)
        : timer_(strand),
          overdue_sender_(std::make_shared<runtime::Watch<bool>>(false)),
          overdue_(overdue_sender_->subscribe()),
          next_(std::chrono::steady_clock::now()) {}

    // Ready when the timer found the check overdue.
    runtime::Waitable& overdue() { return overdue_; }

    bool is_due(std::chrono::steady_clock::time_point now) const {
        return now + PAIRED_CHECK_SLACK >= next_;
    }

    void made(std::chrono::steady_clock::time_point now) {
        overdue_.try_receive();
        next_ = now + PAIRED_CHECK_INTERVAL;
        timer_.expires_at(next_ + PAIRED_CHECK_SLACK);
        timer_.async_wait([overdue = overdue_sender_](const boost::system::error_code& ec) {
            if (!ec)
                overdue->send(true);
        });
    }

  private:
    asio::steady_timer timer_;
    std::shared_ptr<runtime::Watch<bool>> overdue_sender_;
    runtime::WatchReceiver<bool> overdue_;
    std::chrono::steady_clock::time_point next_;
};

// What handling one source led to.
enum class Handled { nothing, went_on, ended };

// The loop's receivers, each at its own place in the list that wait_any is given. The paired check
// is the turn of its timer (see PairedCheck).
enum class Source : std::size_t {
    metrics,
    sessions,
    hub_events,
    media,
    extras,
    inbound,
    paired_check,
    removal
};
constexpr std::size_t SOURCE_COUNT = static_cast<std::size_t>(Source::removal) + 1;

constexpr std::size_t index(Source source) {
    return static_cast<std::size_t>(source);
}

class SessionLoop {
  public:
    SessionLoop(std::shared_ptr<TlsStream> stream, FrameWriter& writer,
                std::shared_ptr<const Shared> shared, std::string spki,
                runtime::WatchReceiver<bool> removed)
        : stream_(std::move(stream)),
          writer_(writer),
          shared_(std::move(shared)),
          spki_(std::move(spki)),
          metrics_(shared_->sources.metrics),
          removed_(std::move(removed)),
          random_(std::random_device{}()) {}

    asio::awaitable<Result> run() {
        Result ended = co_await serve();
        // What was gathered before the end still goes out, as it would have written one by one;
        // a failure to write it ends the session first.
        if (!co_await flush())
            co_return std::move(*end_);
        co_return ended;
    }

  private:
    asio::awaitable<Result> serve() {
        auto [sender, receiver] = runtime::bounded_queue<Inbound>(INBOUND_QUEUE_CAPACITY);
        inbound_.emplace(std::move(receiver));
        // On this coroutine's strand, so that reads and writes of the stream never run at once.
        const auto executor = co_await asio::this_coro::executor;
        const runtime::AbortOnDrop reader(
            runtime::spawn(executor, read_loop(stream_, std::move(sender))));
        paired_check_.emplace(executor);

        const Sources& s = shared_->sources;
        if (s.hub) {
            sessions_.emplace(s.hub->subscribe_sessions());
            hub_events_.emplace(s.hub->subscribe_events());
        }
        if (s.media)
            media_.emplace(s.media->subscribe());
        if (s.extras)
            extras_events_.emplace(s.extras->subscribe());

        // Every receiver exists before the initial state is read, so a change made meanwhile
        // arrives again afterwards rather than being lost.
        if (!co_await send_initial_state())
            co_return std::move(*end_);

        std::vector<runtime::Waitable*> list(SOURCE_COUNT);
        list[index(Source::metrics)] = &metrics_;
        list[index(Source::sessions)] = sessions_ ? &*sessions_ : nullptr;
        list[index(Source::hub_events)] = hub_events_ ? &*hub_events_ : nullptr;
        list[index(Source::media)] = media_ ? &*media_ : nullptr;
        list[index(Source::extras)] = extras_events_ ? &*extras_events_ : nullptr;
        list[index(Source::inbound)] = &*inbound_;
        list[index(Source::paired_check)] = &paired_check_->overdue();
        list[index(Source::removal)] = &removed_;
        sources_.emplace(std::move(list));
        // The sources before the removal take turns; the removal of the phone goes before all.
        constexpr std::size_t turns = index(Source::removal);
        std::uniform_int_distribution<std::size_t> start_at(0, turns - 1);
        for (;;) {
            // What is ready now. When nothing is, the paired check is made if it is nearly due,
            // since the loop is awake anyway; else the frames gathered meanwhile leave first, in
            // one write, and the loop then sleeps until something is ready.
            std::vector<bool>& ready = ready_;
            ready = sources_->poll();
            if (std::find(ready.begin(), ready.end(), true) == ready.end()) {
                if (paired_check_->is_due(std::chrono::steady_clock::now())) {
                    ready[index(Source::paired_check)] = true;
                } else {
                    if (!co_await flush())
                        co_return std::move(*end_);
                    co_await sources_->wait();
                    ready = sources_->ready();
                }
            }
            // The phone is told at once, and is sent nothing more.
            if (ready[index(Source::removal)]) {
                removed_.try_receive();
                if (co_await check_paired() == Handled::ended)
                    co_return std::move(*end_);
            }
            // A random first source on every pass, so that no source can starve the others.
            const std::size_t start = start_at(random_);
            const bool check_due = paired_check_->is_due(std::chrono::steady_clock::now());
            for (std::size_t k = 0; k < turns; ++k) {
                const std::size_t source = (start + k) % turns;
                Handled handled = Handled::nothing;
                if (source == index(Source::paired_check)) {
                    if (!ready[source] && !check_due)
                        continue;
                    paired_check_->made(std::chrono::steady_clock::now());
                    handled = co_await check_paired();
                } else if (!ready[source]) {
                    continue;
                } else {
                    handled = co_await poll(static_cast<Source>(source));
                }
                if (handled == Handled::ended)
                    co_return std::move(*end_);
                if (handled == Handled::went_on)
                    break;
            }
        }
    }

    // Adds a message to the frames that leave together at the loop's next sleep, or sooner when
    // they grow large or something is awaited for long. Encoded straight into them: the batch
    // keeps its room from one write to the next.
    template <class Message>
    asio::awaitable<bool> write(const Message& message) {
        if constexpr (std::is_same_v<Message, proto::EncodedFrame>) {
            batch_ += message.bytes();
        } else if (auto appended = proto::append_frame(message, batch_); !appended) {
            if (co_await flush())
                end_.emplace(vesk::unexpected(ConnError::protocol(std::move(appended).error())));
            co_return false;
        }
        if (batch_.size() >= BATCH_BYTES)
            co_return co_await flush();
        co_return true;
    }

    asio::awaitable<bool> flush() {
        if (batch_.empty())
            co_return true;
        auto written = co_await writer_.write_frames(batch_);
        batch_.clear();
        if (!written) {
            end_.emplace(std::move(written));
            co_return false;
        }
        co_return true;
    }

    Handled end_with(Result result) {
        end_.emplace(std::move(result));
        return Handled::ended;
    }

    asio::awaitable<bool> send_initial_state() {
        if (const auto metrics = metrics_.borrow_and_update(); *metrics) {
            const proto::MetricsView message{**metrics};
            if (!co_await write(message))
                co_return false;
        }
        if (sessions_) {
            const auto published = sessions_->borrow_and_update();
            if (!co_await write(published->frame))
                co_return false;
        }
        if (shared_->sources.hub && !co_await send_open_requests())
            co_return false;
        if (media_) {
            const auto state = media_->borrow_and_update();
            if (!co_await send_media(*state))
                co_return false;
        }
        if (const auto& extras = shared_->sources.extras) {
            if (!co_await send_widgets())
                co_return false;
            if (const auto page = extras->mirror_page(spki_)) {
                const AgentMessage message = AgentMessage::Mirror{true, *page};
                if (!co_await write(message))
                    co_return false;
            }
        }
        co_return true;
    }

    asio::awaitable<bool> send_open_requests() {
        for (const proto::ApprovalRequest& request : shared_->sources.hub->open_requests()) {
            const AgentMessage message = AgentMessage::ApprovalRequested{request};
            if (!co_await write(message))
                co_return false;
        }
        co_return true;
    }

    asio::awaitable<bool> send_widgets() {
        for (auto& [key, data] : shared_->sources.extras->snapshot()) {
            const AgentMessage message = AgentMessage::Widget{std::move(key), std::move(data)};
            if (!co_await write(message))
                co_return false;
        }
        co_return true;
    }

    // The artwork goes out at most once per id and connection, right before the media state that
    // names it, and only when the hub holds the picture of exactly that id.
    asio::awaitable<bool> send_media(const proto::MediaState& state) {
        if (const auto& hub = shared_->sources.media) {
            const std::optional<Artwork> artwork = hub->artwork();
            if (artwork && state.artwork_id == artwork->id && last_artwork_id_ != artwork->id) {
                const AgentMessage message =
                    AgentMessage::MediaArtwork{artwork->id, artwork->jpeg_base64};
                if (!co_await write(message))
                    co_return false;
                last_artwork_id_ = artwork->id;
            }
        }
        const AgentMessage message = AgentMessage::Media{state};
        co_return co_await write(message);
    }

    asio::awaitable<Handled> check_paired() {
        if (shared_->trust->is_paired(spki_))
            co_return Handled::went_on;
        const AgentMessage removed =
            error(proto::ErrorCode::not_paired, "device was removed on the Mac");
        if (!co_await write(removed))
            co_return Handled::ended;
        co_return end_with(vesk::unexpected(ConnError::refused("device revoked")));
    }

    // Any source but the removal, which the loop handles itself.
    asio::awaitable<Handled> poll(Source source) {
        switch (source) {
            case Source::metrics:
                co_return co_await poll_metrics();
            case Source::sessions:
                co_return co_await poll_sessions();
            case Source::hub_events:
                co_return co_await poll_hub_events();
            case Source::media:
                co_return co_await poll_media();
            case Source::extras:
                co_return co_await poll_extras();
            case Source::inbound:
            case Source::paired_check:
            case Source::removal:
                break;
        }
        co_return co_await poll_inbound();
    }

    asio::awaitable<Handled> poll_metrics() {
        auto received = metrics_.try_receive();
        if (!received)
            co_return Handled::nothing;
        const auto* value = std::get_if<0>(&*received);
        if (!value) {
            // The metrics thread has ended (its reader could not be created): the phone simply
            // gets no metrics, rather than losing its session.
            sources_->set(index(Source::metrics), nullptr);
            co_return Handled::went_on;
        }
        if (!**value)
            co_return Handled::went_on;
        const proto::MetricsView message{***value};
        co_return co_await write(message) ? Handled::went_on : Handled::ended;
    }

    asio::awaitable<Handled> poll_sessions() {
        auto received = sessions_->try_receive();
        if (!received)
            co_return Handled::nothing;
        const auto* published = std::get_if<0>(&*received);
        if (!published)
            co_return end_with(Result{});
        co_return co_await write((*published)->frame) ? Handled::went_on : Handled::ended;
    }

    asio::awaitable<Handled> poll_hub_events() {
        auto received = hub_events_->try_receive();
        if (!received)
            co_return Handled::nothing;
        if (std::holds_alternative<runtime::Closed>(*received))
            co_return end_with(Result{});
        bool written = true;
        if (std::holds_alternative<runtime::Lagged>(*received)) {
            // Missed events are not replayed: every request still open is sent again.
            written = co_await send_open_requests();
        } else {
            const AgentMessage message = to_message(std::get<claude::HubEvent>(*received));
            written = co_await write(message);
        }
        co_return written ? Handled::went_on : Handled::ended;
    }

    asio::awaitable<Handled> poll_media() {
        auto received = media_->try_receive();
        if (!received)
            co_return Handled::nothing;
        const auto* state = std::get_if<0>(&*received);
        if (!state)
            co_return end_with(Result{});
        co_return co_await send_media(**state) ? Handled::went_on : Handled::ended;
    }

    asio::awaitable<Handled> poll_extras() {
        auto received = extras_events_->try_receive();
        if (!received)
            co_return Handled::nothing;
        if (std::holds_alternative<runtime::Closed>(*received))
            co_return end_with(Result{});
        bool written = true;
        if (std::holds_alternative<runtime::Lagged>(*received)) {
            // Missed layouts and mirror changes are not replayed; every tile is sent again.
            written = co_await send_widgets();
        } else {
            const std::optional<AgentMessage> message =
                for_this_phone(std::move(std::get<ExtrasEvent>(*received)));
            if (message)
                written = co_await write(*message);
        }
        co_return written ? Handled::went_on : Handled::ended;
    }

    // Tiles go to every phone; layouts and mirror requests only to the phone they name.
    std::optional<AgentMessage> for_this_phone(ExtrasEvent event) const {
        if (auto* widget = std::get_if<ExtrasEvent::Widget>(&event.v)) {
            return AgentMessage::Widget{std::move(widget->key), std::move(widget->data)};
        }
        if (auto* layout = std::get_if<ExtrasEvent::Layout>(&event.v)) {
            if (layout->spki != spki_)
                return std::nullopt;
            return AgentMessage::LayoutSet{std::move(layout->layout_json)};
        }
        const auto& mirror = std::get<ExtrasEvent::Mirror>(event.v);
        if (mirror.spki != spki_)
            return std::nullopt;
        return AgentMessage::Mirror{mirror.active, mirror.page};
    }

    asio::awaitable<Handled> poll_inbound() {
        auto received = inbound_->try_receive();
        if (!received)
            co_return Handled::nothing;
        auto* frame = std::get_if<Inbound>(&*received);
        // The reader is gone.
        if (!frame)
            co_return end_with(Result{});
        if (!*frame) {
            // A phone that ends the stream between frames simply leaves.
            if (frame->error().kind() == proto::ProtoError::Kind::connection_closed) {
                co_return end_with(Result{});
            }
            co_return end_with(vesk::unexpected(ConnError::protocol(std::move(*frame).error())));
        }
        // The phone may have been removed while this message waited in the queue; what it asks
        // for, an approval above all, must not count once it is no longer trusted.
        if (co_await check_paired() == Handled::ended)
            co_return Handled::ended;
        co_return co_await dispatch(std::move(**frame));
    }

    asio::awaitable<Handled> dispatch(ClientMessage message) {
        const Sources& s = shared_->sources;
        if (auto* m = message.get_if<ClientMessage::ApprovalDecision>()) {
            if (s.hub)
                s.hub->answer(m->id, m->decision, std::move(m->answers));
        } else if (auto* m = message.get_if<ClientMessage::HistoryRequest>()) {
            co_return co_await history(std::move(m->session_id));
        } else if (auto* m = message.get_if<ClientMessage::SendPrompt>()) {
            co_return co_await prompt(std::move(m->session_id), std::move(m->text));
        } else if (message.is<ClientMessage::Hello>() || message.is<ClientMessage::Pair>()) {
            co_return end_with(vesk::unexpected(ConnError::refused("unexpected message")));
        } else {
            deliver(message);
        }
        co_return Handled::went_on;
    }

    // What the phone asks of the computer's services, through the gate that stopping the server
    // closes. Each call returns before the loop goes on; the pass is never held across a wait.
    void deliver(ClientMessage& message) {
        const Sources& s = shared_->sources;
        const DeliveryGate::Pass pass = shared_->gate->enter();
        if (!pass)
            return;
        if (auto* m = message.get_if<ClientMessage::MediaCommand>()) {
            if (s.media)
                s.media->command(std::move(m->command));
        } else if (auto* m = message.get_if<ClientMessage::Action>()) {
            if (s.extras)
                s.extras->action(std::move(m->name), std::move(m->arg));
        } else if (auto* m = message.get_if<ClientMessage::LayoutState>()) {
            if (s.extras)
                s.extras->layout_from_phone(spki_, std::move(m->layout_json));
        } else if (auto* m = message.get_if<ClientMessage::MirrorFrame>()) {
            if (s.extras) {
                s.extras->mirror_from_phone(spki_, MirrorFrame{std::move(m->jpeg_base64), m->width,
                                                               m->height, m->grid, m->page});
            }
        } else if (auto* m = message.get_if<ClientMessage::TileShot>()) {
            if (s.extras) {
                s.extras->tile_shot_from_phone(spki_, std::move(m->key), std::move(m->jpeg_base64));
            }
        } else if (auto* m = message.get_if<ClientMessage::Input>()) {
            if (s.extras)
                s.extras->input_from_phone(std::move(m->event));
        }
    }

    // Reading a transcript blocks, so it runs on the blocking pool; the loop waits for it and
    // handles nothing else meanwhile, so the answer keeps its place among the phone's messages.
    asio::awaitable<Handled> history(std::string session_id) {
        std::vector<proto::HistoryItem> items;
        const auto& hub = shared_->sources.hub;
        if (auto path = hub ? hub->transcript_path(session_id) : std::nullopt) {
            if (!co_await flush())
                co_return Handled::ended;
            auto job = shared_->runtime->spawn_blocking(
                [path = std::move(*path)] { return claude::transcript::read_history(path); });
            if (auto read = co_await job.wait())
                items = std::move(*read);
        }
        const AgentMessage message = AgentMessage::History{std::move(session_id), std::move(items)};
        co_return co_await write(message) ? Handled::went_on : Handled::ended;
    }

    asio::awaitable<Handled> prompt(std::string session_id, std::string text) {
        const Sources& s = shared_->sources;
        std::optional<std::string> reason;
        if (!s.hub || !s.hub->has_session(session_id) || !s.extras) {
            reason = SESSION_CLOSED;
        } else if (s.hub->is_waiting(session_id)) {
            reason = SESSION_WAITING;
        } else {
            // Typing may take a while; what was gathered before it leaves first.
            if (!co_await flush())
                co_return Handled::ended;
            auto job = shared_->runtime->spawn_blocking(
                [gate = shared_->gate, extras = s.extras, id = session_id,
                 text = std::move(text)]() -> std::optional<std::string> {
                    // No pass: the app may type the prompt on its main thread, which may be the
                    // one stopping the server (see DeliveryGate::close).
                    if (!gate->is_open())
                        return std::string(JOB_FAILED);
                    return extras->send_prompt(id, text);
                });
            auto typed = co_await job.wait();
            reason = typed ? std::move(*typed) : std::optional<std::string>(JOB_FAILED);
        }
        const bool ok = !reason.has_value();
        const AgentMessage message =
            AgentMessage::PromptResult{std::move(session_id), ok, std::move(reason)};
        co_return co_await write(message) ? Handled::went_on : Handled::ended;
    }

    std::shared_ptr<TlsStream> stream_;
    FrameWriter& writer_;
    std::shared_ptr<const Shared> shared_;
    std::string spki_;
    MetricsReceiver metrics_;
    runtime::WatchReceiver<bool> removed_;
    std::optional<PairedCheck> paired_check_;
    std::optional<runtime::WatchReceiver<claude::PublishedSessions>> sessions_;
    std::optional<runtime::BroadcastReceiver<claude::HubEvent>> hub_events_;
    std::optional<runtime::WatchReceiver<proto::MediaState>> media_;
    std::optional<runtime::BroadcastReceiver<ExtrasEvent>> extras_events_;
    std::optional<runtime::QueueReceiver<Inbound>> inbound_;
    // Every source above, waited on at every pass: it allocates nothing once the first pass has
    // slept. Made when the receivers are.
    std::optional<runtime::WaitSet> sources_;
    std::vector<bool> ready_ = std::vector<bool>(SOURCE_COUNT);
    std::optional<std::string> last_artwork_id_;
    std::minstd_rand random_;
    std::optional<Result> end_;
    std::string batch_;  // encoded frames, in order, not yet written
};

}  // namespace

asio::awaitable<Result> run_session(std::shared_ptr<TlsStream> stream, FrameWriter& writer,
                                    std::shared_ptr<const Shared> shared, std::string spki,
                                    runtime::WatchReceiver<bool> removed) {
    SessionLoop loop(std::move(stream), writer, std::move(shared), std::move(spki),
                     std::move(removed));
    co_return co_await loop.run();
}

}  // namespace vesk::agent
