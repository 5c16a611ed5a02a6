#include "client_connection.hpp"

#include <limits>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/transport/lan_connector.hpp>
#include <vesk/util/base64.hpp>

#include "convert.hpp"
#include "core_runtime.hpp"

namespace vesk_ffi {

namespace asio = boost::asio;
using vesk::client::ClientError;
using vesk::proto::AgentMessage;
using vesk::proto::ClientMessage;

namespace {

constexpr std::string_view MODULE = "vesk_ffi";
// Each TCP attempt of the handshake; the TLS handshake and replies have their own limits.
constexpr auto CONNECT_ATTEMPT = std::chrono::seconds(6);
// Pictures are refused before they reach a task: at most 153,600 bytes of JPEG.
constexpr std::size_t MAX_PICTURE_BASE64 = 204'800;
constexpr std::size_t MAX_TILE_KEY = 128;

// The writing half, used by one task in the order the writes were asked for. Waiting in line here
// is what the phone side's writer lock gives: first come, first served, one whole frame at a time.
// The writer arrives after the handshake and goes when the connection ends; a message that finds
// none is dropped.
asio::awaitable<void> write_outgoing(vesk::runtime::QueueReceiver<Outgoing> queue) {
    std::optional<vesk::client::SessionWriter> writer;
    for (;;) {
        auto received = co_await queue.receive();
        auto* next = std::get_if<Outgoing>(&received);
        if (next == nullptr)
            co_return;  // the connection is released and everything written
        switch (next->kind) {
            case Outgoing::Kind::install_writer:
                writer = std::move(next->writer);
                break;
            case Outgoing::Kind::clear_writer:
                writer.reset();
                break;
            case Outgoing::Kind::message: {
                if (!writer)
                    break;
                ClientMessage message = std::move(next->message);
                const auto sent = co_await writer->send(std::move(message));
                if (!sent && !next->warning.empty()) {
                    const std::string error = sent.error().message();
                    vesk::runtime::diag::warn(MODULE, next->warning, {{"error", error}});
                }
                break;
            }
        }
    }
}

// Hands one message from the computer to the app. Fails with why the connection ends, for the
// messages that end it.
std::optional<ClientError> deliver(AgentMessage message, const ForeignClientListener& listener) {
    if (auto* m = message.get_if<AgentMessage::Metrics>()) {
        listener.metrics(to_record(*m));
    } else if (auto* m = message.get_if<AgentMessage::Sessions>()) {
        std::vector<SessionRecord> sessions;
        sessions.reserve(m->sessions.size());
        for (const auto& session : m->sessions)
            sessions.push_back(to_record(session));
        listener.sessions(sessions);
    } else if (auto* m = message.get_if<AgentMessage::ApprovalRequested>()) {
        listener.approval_requested(to_record(*m));
    } else if (auto* m = message.get_if<AgentMessage::ApprovalResolved>()) {
        listener.approval_resolved(m->id, to_record(m->outcome));
    } else if (auto* m = message.get_if<AgentMessage::Media>()) {
        listener.media(to_record(*m));
    } else if (auto* m = message.get_if<AgentMessage::MediaArtwork>()) {
        // A picture that does not decode is dropped; the media state still names it.
        if (auto jpeg = vesk::util::base64_decode(m->jpeg_base64))
            listener.media_artwork(m->id, *jpeg);
    } else if (auto* m = message.get_if<AgentMessage::Widget>()) {
        listener.widget(m->key, vesk::proto::json::to_string(m->data));
    } else if (auto* m = message.get_if<AgentMessage::LayoutSet>()) {
        listener.layout_set(m->layout_json);
    } else if (auto* m = message.get_if<AgentMessage::Mirror>()) {
        listener.mirror(m->active, m->page);
    } else if (auto* m = message.get_if<AgentMessage::History>()) {
        std::vector<HistoryItemRecord> items;
        items.reserve(m->items.size());
        for (const auto& item : m->items)
            items.push_back(to_record(item));
        listener.history(m->session_id, items);
    } else if (auto* m = message.get_if<AgentMessage::PromptResult>()) {
        listener.prompt_result(m->session_id, m->ok, m->reason);
    } else if (auto* m = message.get_if<AgentMessage::Error>()) {
        if (m->code == vesk::proto::ErrorCode::not_paired)
            return ClientError::not_paired();
        return ClientError::refused(m->message);
    }
    // welcome, pairing_required, paired and messages of later versions are ignored.
    return std::nullopt;
}

void report_end(const ClientError& error, const ForeignClientListener& listener) {
    const std::string reason = error.message();
    listener.disconnected(reason, error.kind() == ClientError::Kind::not_paired);
}

// The connection's whole life: handshake, then every message in arrival order, each listener call
// finished before the next frame is read, then the one report of its end. A failure of the app's
// side ends the task there.
asio::awaitable<void> run_connection(ConnectRequest request, ForeignClientListener listener,
                                     vesk::runtime::QueueSender<Outgoing> outbox) {
    vesk::client::ConnectOptions options;
    for (std::string& host : request.hosts)
        options.addresses.push_back({host, request.port});
    options.identity = std::move(request.identity);
    options.spki = std::move(request.agent_spki);
    options.device_name = std::move(request.device_name);
    options.app_version = std::move(request.app_version);
    options.token = std::move(request.pairing_token);

    const vesk::transport::LanConnector connector(CONNECT_ATTEMPT);
    auto established = co_await vesk::client::Session::connect(connector, std::move(options));
    if (!established) {
        report_end(established.error(), listener);
        co_return;
    }
    vesk::client::SessionReader reader = std::move(established->session.reader);
    Outgoing install{
        Outgoing::Kind::install_writer, std::move(established->session.writer), {}, {}};
    // Queued before the app hears of the connection, so that its first commands find the writer.
    outbox.try_send(std::move(install));
    listener.connected(established->welcome.agent_name, established->newly_paired);

    std::optional<ClientError> end;
    while (!end) {
        auto frame = co_await reader.read();
        if (!frame) {
            end = ClientError::protocol(frame.error());
            break;
        }
        end = deliver(std::move(*frame), listener);
    }
    outbox.try_send(Outgoing{Outgoing::Kind::clear_writer, std::nullopt, {}, {}});
    report_end(*end, listener);
}

}  // namespace

Ref<ClientConnection> ClientConnection::start(ConnectRequest request,
                                              ForeignClientListener listener) {
    vesk::runtime::Runtime& runtime = CORE_RUNTIME.get();
    // As good as unbounded: a phone that sends faster than the network takes holds the backlog.
    auto [outbox, queue] =
        vesk::runtime::bounded_queue<Outgoing>(std::numeric_limits<std::size_t>::max());
    vesk::runtime::Task task =
        runtime.spawn(run_connection(std::move(request), std::move(listener), outbox));
    runtime.spawn(write_outgoing(std::move(queue)));
    return Ref<ClientConnection>::make(std::move(task), std::move(outbox));
}

void ClientConnection::send(ClientMessage message, std::string_view warning) {
    // After the writer task has gone (it cannot, while this sender exists) the message would be
    // dropped, which is what a closed connection does anyway.
    outbox_.try_send(Outgoing{Outgoing::Kind::message, std::nullopt, std::move(message), warning});
}

void ClientConnection::action(std::string name, std::optional<std::string> arg) {
    send(ClientMessage::Action{std::move(name), std::move(arg)}, "sending action failed");
}

void ClientConnection::answer(std::string id, std::map<std::string, std::string> answers) {
    send(ClientMessage::ApprovalDecision{std::move(id), vesk::proto::Decision::allow,
                                         vesk::proto::Answers(std::move(answers))},
         "sending answers failed");
}

void ClientConnection::cancel() {
    task_.abort();
}

void ClientConnection::decide(std::string id, bool allow) {
    const auto decision = allow ? vesk::proto::Decision::allow : vesk::proto::Decision::deny;
    send(ClientMessage::ApprovalDecision{std::move(id), decision, std::nullopt},
         "sending decision failed");
}

void ClientConnection::media_command(MediaCommandRecord command) {
    send(ClientMessage::MediaCommand{from_record(command)}, "sending media command failed");
}

void ClientConnection::request_history(std::string session_id) {
    send(ClientMessage::HistoryRequest{std::move(session_id)});
}

void ClientConnection::send_input(InputEventRecord event) {
    send(ClientMessage::Input{from_record(event)});
}

void ClientConnection::send_layout(std::string layout_json) {
    send(ClientMessage::LayoutState{std::move(layout_json)});
}

void ClientConnection::send_mirror_frame(Bytes jpeg, double width, double height, double grid_x,
                                         double grid_y, double grid_width, double grid_height,
                                         double grid_gap, std::uint32_t page) {
    std::string picture = vesk::util::base64_encode(jpeg);
    if (picture.size() > MAX_PICTURE_BASE64) {
        const std::string len = std::to_string(picture.size());
        vesk::runtime::diag::warn(MODULE, "mirror frame too large; dropped", {{"len", len}});
        return;
    }
    send(ClientMessage::MirrorFrame{std::move(picture),
                                    width,
                                    height,
                                    {grid_x, grid_y, grid_width, grid_height, grid_gap},
                                    page});
}

void ClientConnection::send_prompt(std::string session_id, std::string text) {
    send(ClientMessage::SendPrompt{std::move(session_id), std::move(text)});
}

void ClientConnection::send_tile_shot(std::string key, Bytes jpeg) {
    std::string picture = vesk::util::base64_encode(jpeg);
    if (picture.size() > MAX_PICTURE_BASE64 || key.size() > MAX_TILE_KEY) {
        const std::string len = std::to_string(picture.size());
        vesk::runtime::diag::warn(MODULE, "tile shot too large; dropped", {{"len", len}});
        return;
    }
    send(ClientMessage::TileShot{std::move(key), std::move(picture)});
}

}  // namespace vesk_ffi
