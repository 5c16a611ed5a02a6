// The loopback hook server and its address file.

#include <vesk/agent/claude/hook_server.hpp>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/hook/interface.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/util/fd.hpp>
#include <vesk/util/random_hex.hpp>

namespace vesk::agent::claude::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = proto::json;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view MODULE = "vesk_agent::claude::server";
constexpr std::string_view PLAIN_TEXT = "text/plain; charset=utf-8";
constexpr std::size_t TOKEN_BYTES = 16;
// The first read of a request: its head and, for most hooks, its body.
constexpr std::size_t FIRST_READ_BYTES = 16 * 1024;

// After an answer given without reading the whole request (413, 404, 405, 401), this much of the
// rest is read and dropped before the socket closes, within the read time. Closing with unread
// bytes resets the connection, and a client that is still sending (the hook command writes its
// whole body before it reads) would lose the answer with it.
constexpr std::size_t LINGER_BYTES = 8 * 1024 * 1024;
// An accept that fails for want of descriptors or memory is retried after this pause, not in a busy
// loop.
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(200);

// Every step reports its failure as a value: a peer that hangs up is no exception here.
constexpr auto step = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What every request handler reads; fixed once the server runs. The token lives only here and in
// the address file: it is never logged.
struct Ctx {
    std::shared_ptr<AgentHub> hub;
    std::string token;
    ServerLimits limits;
};

HookServerError os_error(int code) {
    return HookServerError::os(std::error_code(code, std::system_category()));
}

// Only the first "x-vesk-token" counts, and the comparison takes as long wherever a difference
// lies, so that the token cannot be guessed byte by byte from the answer's timing.
bool authorized(const Ctx& ctx, const http::fields& headers) {
    const auto found = std::find_if(headers.begin(), headers.end(), [](const auto& field) {
        return beast::iequals(field.name_string(), hook::TOKEN_HEADER);
    });
    if (found == headers.end())
        return false;
    const std::string_view value = found->value();
    const bool visible = std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!visible || value.size() != ctx.token.size())
        return false;
    return CRYPTO_memcmp(value.data(), ctx.token.data(), value.size()) == 0;
}

enum class Route { none, permission, event };

Route route_of(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == hook::PERMISSION_ROUTE)
        return Route::permission;
    if (path == hook::EVENT_ROUTE)
        return Route::event;
    return Route::none;
}

// One request per connection: the hook command makes one exchange and hangs up.
Response answer(http::status status, std::string body = {},
                std::optional<std::string_view> content_type = std::nullopt) {
    Response response(status, 11);
    response.keep_alive(false);
    if (content_type)
        response.set(http::field::content_type, *content_type);
    response.body() = std::move(body);
    // A 204 carries no length at all.
    if (status != http::status::no_content)
        response.prepare_payload();
    return response;
}

// Sends the answer and closes. `unread` says whether the request was left unread in part.
asio::awaitable<void> send_and_close(tcp::socket& socket, Response& response, bool unread) {
    auto [write_error, written] = co_await http::async_write(socket, response, step);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (!write_error && unread) {
        std::array<char, 16 * 1024> scratch;
        for (std::size_t dropped = 0; dropped < LINGER_BYTES;) {
            auto [read_error, n] = co_await socket.async_read_some(asio::buffer(scratch), step);
            if (read_error)
                break;
            dropped += n;
        }
    }
    socket.close(ignored);
}

// Completes when the client has closed the connection (or it broke): the hook command has given
// up on its answer. Bytes after the request are dropped.
asio::awaitable<void> until_closed(tcp::socket& socket) {
    std::array<char, 512> scratch;
    for (;;) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(scratch), step);
        if (error)
            co_return;
    }
}

// The answer to a permission request, and what the phones are told once it is sent.
struct PermissionResponse {
    Response response;
    PhonesToTell later;
};

// POST /v1/permission with an authorized, well-formed body. Empty when the client went away
// first; the request then ends as expired with the hub's coroutine frame.
asio::awaitable<std::optional<PermissionResponse>> permission(tcp::socket& socket, const Ctx& ctx,
                                                              json::Value hook) {
    auto reply = ctx.hub->permission_reply(std::move(hook));
    auto closed = until_closed(socket);
    auto either = std::move(reply) || std::move(closed);
    auto outcome = co_await std::move(either);
    if (outcome.index() != 0)
        co_return std::nullopt;
    AgentHub::PermissionAnswer answered = std::get<0>(std::move(outcome));
    co_return PermissionResponse{answer(http::status::ok, std::move(answered.text), PLAIN_TEXT),
                                 std::move(answered.later)};
}

// POST /v1/event with an authorized, well-formed body: answered once the hub has taken it,
// whatever the event was.
Response event(const Ctx& ctx, json::Value hook) {
    ctx.hub->handle_event(std::move(hook));
    return answer(http::status::no_content);
}

// Reads a request far enough to judge it, and answers those refused before their body is read
// whole: 404, 405, 413, and 401 as soon as the head is in, so that no body byte of a client without
// the token is read. Gives the request of a token holder, body and all.
asio::awaitable<std::optional<Request>> read_request(tcp::socket& socket, const Ctx& ctx) {
    // Room for a whole hook event at once: an empty buffer reads in pieces of 512 bytes, each a
    // turn through the runtime, and a permission request's JSON is several kilobytes.
    beast::flat_buffer buffer;
    buffer.reserve(FIRST_READ_BYTES);
    http::request_parser<http::string_body> parser;
    parser.body_limit(MAX_BODY);
    // A declared length over the limit fails the read of the head, with the start line read.
    auto [head_error, head_bytes] = co_await http::async_read_header(socket, buffer, parser, step);
    const bool too_large = head_error == http::error::body_limit;
    if (head_error && !too_large)
        co_return std::nullopt;
    const bool unread = too_large || !parser.is_done();

    const Route route = route_of(parser.get().target());
    std::optional<Response> refusal;
    if (route == Route::none) {
        refusal = answer(http::status::not_found);
    } else if (parser.get().method() != http::verb::post) {
        refusal = answer(http::status::method_not_allowed);
        refusal->set(http::field::allow, "POST");
    } else if (too_large) {
        refusal = answer(http::status::payload_too_large, "Payload Too Large", PLAIN_TEXT);
    } else if (!authorized(ctx, parser.get())) {
        // The permission route answers "{}" where the event route answers nothing: the hook
        // command prints its answer to Claude Code.
        refusal = route == Route::permission ? answer(http::status::unauthorized, "{}", PLAIN_TEXT)
                                             : answer(http::status::unauthorized);
    }
    if (refusal) {
        co_await send_and_close(socket, *refusal, unread);
        co_return std::nullopt;
    }

    // A declared body arrives in one read when the client has sent it; one sent in chunks shows
    // its size only as it comes.
    if (const auto length = parser.content_length(); length && *length <= MAX_BODY)
        buffer.reserve(buffer.size() + static_cast<std::size_t>(*length));
    auto [body_error, body_bytes] = co_await http::async_read(socket, buffer, parser, step);
    if (body_error == http::error::body_limit) {
        Response response =
            answer(http::status::payload_too_large, "Payload Too Large", PLAIN_TEXT);
        co_await send_and_close(socket, response, true);
        co_return std::nullopt;
    }
    if (body_error)
        co_return std::nullopt;
    co_return parser.release();
}

// A connection is being read from its accept until its request is in. Only then does it stop
// counting against the limit of connections being read; until then it may be closed to make room
// for a newer one, or because the server stops.
using Reading = std::atomic<bool>;

// However the connection ends, it is no longer being read.
class ReadingEnds {
  public:
    explicit ReadingEnds(std::shared_ptr<Reading> reading) : reading_(std::move(reading)) {}
    ReadingEnds(const ReadingEnds&) = delete;
    ReadingEnds& operator=(const ReadingEnds&) = delete;
    ~ReadingEnds() { reading_->store(false); }

  private:
    std::shared_ptr<Reading> reading_;
};

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Ctx> ctx,
                                       std::shared_ptr<Reading> reading) {
    const ReadingEnds ends(reading);
    // The read time. When it runs out while the request is still being read, the socket closes
    // under the read, which then ends. Racing the read against the timer instead (read || timer)
    // would cost every request two more turns through the runtime, a third of an event's round
    // trip. The handler runs on this connection's strand, so the socket is there whenever the
    // request is still being read. The executor is taken first: GCC 12 destroys a temporary twice
    // when a co_await shares its full expression.
    const auto strand = co_await asio::this_coro::executor;
    asio::steady_timer deadline(socket.get_executor(), ctx->limits.read_time);
    const auto run_out = [reading, socket = &socket](const boost::system::error_code& error) {
        if (!error && reading->exchange(false)) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    };
    deadline.async_wait(asio::bind_executor(strand, run_out));
    std::optional<Request> request = co_await read_request(socket, *ctx);
    // Closed to make room for a newer connection, or for being too slow: it goes.
    if (!request || !reading->exchange(false))
        co_return;

    const bool is_permission = route_of(request->target()) == Route::permission;
    std::optional<Response> response;
    // Told once the answer has gone out: Claude Code goes on first.
    PhonesToTell later;
    if (auto hook = json::parse(request->body()); !hook) {
        response = is_permission ? answer(http::status::bad_request, "{}", PLAIN_TEXT)
                                 : answer(http::status::bad_request);
    } else if (is_permission) {
        // Not kept while the request waits for a phone, possibly for minutes.
        request.reset();
        auto waiting = permission(socket, *ctx, std::move(*hook));
        std::optional<PermissionResponse> answered = co_await std::move(waiting);
        if (!answered)
            co_return;
        response = std::move(answered->response);
        later = std::move(answered->later);
    } else {
        response = event(*ctx, std::move(*hook));
    }
    co_await send_and_close(socket, *response, false);
}

// The connections being read, oldest first. Only the accept loop touches the list; a connection
// leaves the reading state by itself, and the list forgets it at the next accept.
class Readers {
  public:
    explicit Readers(std::size_t max) : max_(max) {}
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;
    // The server stops: nothing it has not begun to serve stays open.
    ~Readers() {
        for (Reader& reader : list_)
            close(reader);
    }

    // Closes the oldest connections still being read until there is room for one more.
    void make_room() {
        std::erase_if(list_, [](const Reader& reader) { return !reader.reading->load(); });
        while (!list_.empty() && list_.size() >= max_) {
            close(list_.front());
            list_.pop_front();
        }
    }

    void add(std::shared_ptr<Reading> reading, runtime::Task task) {
        list_.push_back(Reader{std::move(reading), std::move(task)});
    }

  private:
    struct Reader {
        std::shared_ptr<Reading> reading;
        runtime::Task task;
    };

    // Unless its request came in meanwhile: then it is served.
    static void close(Reader& reader) {
        if (reader.reading->exchange(false))
            reader.task.abort();
    }

    std::size_t max_;
    std::deque<Reader> list_;
};

bool retry_at_once(const boost::system::error_code& error) {
    // The connection went wrong before it was accepted; the listener is fine.
    return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
           error == asio::error::interrupted || error == asio::error::try_again ||
           error == asio::error::would_block || error == boost::system::errc::protocol_error;
}

bool retry_later(const boost::system::error_code& error) {
    // Out of descriptors or memory for now: connections that end free them.
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory ||
           error == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<const Ctx> ctx,
                            asio::any_io_executor executor) {
    Readers readers(ctx->limits.max_reading);
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(step);
        if (error == asio::error::operation_aborted)
            co_return;  // cancelled: the server was dropped
        if (retry_at_once(error))
            continue;
        if (retry_later(error)) {
            asio::steady_timer pause(executor, ACCEPT_RETRY);
            auto [cancelled] = co_await pause.async_wait(step);
            if (cancelled)
                co_return;
            continue;
        }
        if (error) {
            const std::string text = HookServerError::os(error).message();
            runtime::diag::error(MODULE, "hook server stopped", {{"error", text}});
            co_return;
        }
        // A task of its own, which dropping the server cancels only while the request is being
        // read: a request being served runs on to its end.
        readers.make_room();
        auto reading = std::make_shared<Reading>(true);
        auto connection = serve_connection(std::move(socket), ctx, reading);
        readers.add(std::move(reading), runtime::spawn(executor, std::move(connection)));
    }
}

// The runtime's executor beneath the caller's strand, so that connections do not share the
// caller's strand but each get one of their own.
asio::any_io_executor unstranded(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
        return strand->get_inner_executor();
    return executor;
}

}  // namespace

asio::awaitable<vesk::expected<HookServer, HookServerError>> start(
    std::shared_ptr<AgentHub> hub, std::filesystem::path config_path, ServerLimits limits) {
    auto token = util::random_hex<TOKEN_BYTES>();
    if (!token)
        co_return vesk::unexpected(HookServerError::random());

    const auto caller = co_await asio::this_coro::executor;
    const asio::any_io_executor executor = unstranded(caller);
    tcp::acceptor acceptor(executor);
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    boost::system::error_code error;
    acceptor.open(loopback.protocol(), error);
    if (!error)
        acceptor.bind(loopback, error);
    if (!error)
        acceptor.listen(tcp::socket::max_listen_connections, error);
    tcp::endpoint bound;
    if (!error)
        bound = acceptor.local_endpoint(error);
    if (error)
        co_return vesk::unexpected(HookServerError::os(error));

    // Written only once the port accepts connections: they wait in the backlog until the task
    // serves them.
    if (auto written = write_config(config_path, bound.port(), *token); !written)
        co_return vesk::unexpected(std::move(written).error());

    auto ctx = std::make_shared<const Ctx>(Ctx{std::move(hub), std::move(*token), limits});
    auto serving = serve(std::move(acceptor), std::move(ctx), executor);
    runtime::Task task = runtime::spawn(executor, std::move(serving));
    co_return HookServer(std::move(config_path), std::move(task), bound.port());
}

HookServer::HookServer(HookServer&& other) noexcept
    : config_path_(std::exchange(other.config_path_, {})),
      task_(std::exchange(other.task_, {})),
      port_(other.port_) {}

HookServer& HookServer::operator=(HookServer&& other) noexcept {
    if (this != &other) {
        stop();
        config_path_ = std::exchange(other.config_path_, {});
        task_ = std::exchange(other.task_, {});
        port_ = other.port_;
    }
    return *this;
}

HookServer::~HookServer() {
    stop();
}

void HookServer::stop() {
    task_.abort();
    task_ = {};
    if (!config_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(config_path_, ignored);
        config_path_.clear();
    }
}

vesk::expected<void, HookServerError> write_config(const std::filesystem::path& path,
                                                   std::uint16_t port, std::string_view token) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return vesk::unexpected(HookServerError::os(error));
    }

    // The file carries the token. A left-over temporary file might be readable by others, or be a
    // link to a file elsewhere: it is removed, and the new one is made afresh, never through a
    // link.
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp");
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return vesk::unexpected(os_error(errno));
    const int raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           S_IRUSR | S_IWUSR);
    if (raw < 0)
        return vesk::unexpected(os_error(errno));
    const util::Fd fd(raw);
    // The umask may have taken the owner's bits too; the hook command runs as the owner.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return vesk::unexpected(os_error(errno));

    std::string text = R"({"port":)" + std::to_string(port) + R"(,"token":)";
    json::write_string(text, token);
    text += '}';
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return vesk::unexpected(os_error(errno));
        if (n == 0)
            return vesk::unexpected(HookServerError::write_zero());
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        return vesk::unexpected(os_error(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return vesk::unexpected(os_error(errno));
    return {};
}

}  // namespace vesk::agent::claude::server
