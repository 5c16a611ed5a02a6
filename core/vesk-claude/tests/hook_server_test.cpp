/*
 * Starts the hook server on a runtime of its own, sends it HTTP over real loopback sockets, and
 * checks the replies, the address file and what reaches the hub. A test calls start(), which has
 * the server write hook.json and notes its token; post() then reads the token back from that file,
 * so it needs a running server. exchange() sends a request and waits for one parsed reply, while
 * Client can stop halfway and watch for the close. Permission requests wait in the shared hub
 * until the test decides them. Log lines are collected meanwhile, and the fixture's destructor
 * searches them for the tokens.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <vesk/agent/claude/hook_server.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/runtime/runtime.hpp>

#include "hook_fixtures.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace claude = vesk::agent::claude;
namespace json = vesk::proto::json;
namespace proto = vesk::proto;
namespace runtime = vesk::runtime;
namespace server = vesk::agent::claude::server;
using claude::AgentHub;
using claude::HubEvent;
using tcp = asio::ip::tcp;

namespace {

// Replies are compared with this text byte for byte, so member order and the lack of spaces are
// part of what the tests fix.
constexpr const char* ALLOW =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
constexpr const char* DENY =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denied from Brindlex on the phone."}}})";
constexpr const char* PLAIN = "text/plain; charset=utf-8";

// Gives the raw text, not a parsed value, so that a test can send the bytes as they are or spoil
// them, for example by appending "}".
std::string fixture(const std::string& name) {
    return hook_fixtures::read_text(hook_fixtures::data_dir() / "hooks" / (name + ".json"));
}

// `content_type` is empty when the header is missing, which the tests tell apart from a header
// with some value: a 204 must carry none.
struct Reply {
    unsigned status = 0;
    std::string body;
    std::optional<std::string> content_type;
};

Reply read_reply(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Turns off the parser's own size limit, so that a long reply fails a comparison in the test
    // and not the parsing.
    parser.body_limit(boost::none);
    boost::system::error_code error;
    // A read error is recorded as a failure but does not stop the test; the caller then gets
    // whatever the parser holds by that point.
    http::read(socket, buffer, parser, error);
    EXPECT_FALSE(error) << error.message();
    Reply reply;
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    if (const auto found = parser.get().find(http::field::content_type);
        found != parser.get().end())
        reply.content_type = std::string(found->value());
    return reply;
}

// One exchange over a fresh connection, as the hook command makes it.
Reply exchange(std::uint16_t port, const std::string& raw) {
    // The io_context is never run: connect, write and read are the blocking calls, which need it
    // only as the socket's owner. Connect and write throw on failure, which ends the test.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(raw));
    return read_reply(socket);
}

// A request with a content length; `headers` are whole lines without their line ends.
std::string request(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers, std::string_view body) {
    std::string raw = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n";
    // Headers go out in the order given. The cases with two token headers depend on this, because
    // the server goes by the first one.
    for (const std::string& header : headers)
        raw += header + "\r\n";
    // The length is that of the whole `body`. A caller that cuts bytes off the end of the result
    // therefore gets a request that announces more than it sends, which is how the tests make
    // unfinished ones.
    raw += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    raw += body;
    return raw;
}

bool connection_refused(std::uint16_t port,
                        asio::ip::address_v4 address = asio::ip::address_v4::loopback()) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({address, port}, error);
    return error == asio::error::connection_refused;
}

// A connection that the test holds open, as a client that may never finish its request.
class Client {
  public:
    // Uses a plain blocking socket so that the test decides which bytes go out and when. The
    // connection can succeed before the server accepts it, since the kernel completes it from the
    // listen queue.
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // A copy would hold the same descriptor, and the first of the two to go would close it under
    // the other.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    // Failures are for the server's answer to show.
    void send(std::string_view bytes) const {
        // MSG_NOSIGNAL matters when the server has already closed the connection: without it the
        // write could raise SIGPIPE and end the whole test program.
        [[maybe_unused]] const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // What the server sent before it closed the connection; none while it is still open after 5 s.
    std::optional<std::string> until_closed() const {
        std::string received;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            // The 5 s start again with each chunk, so they limit the silence between chunks and
            // not the whole wait. A poll error also ends up here and counts as not closed.
            if (::poll(&ready, 1, 5000) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // An orderly end (0) and an error such as a reset (-1) both count as closed. An empty
            // string therefore means closed without an answer, while nullopt means still open.
            if (n <= 0)
                return received;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
};

// For effects that other threads bring about: true once `done` holds, false after 10 s.
bool eventually(const std::function<bool()>& done) {
    // 1000 rounds of 10 ms make the 10 s, plus the time `done` itself takes. The check after the
    // loop covers a change during the last sleep. `done` may run many times, so it must bear being
    // repeated.
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Takes what is queued now and does not wait. Received values that are not a HubEvent are skipped
// without ending the loop. Since each call empties the queue, a caller that polls has to add up
// the results itself.
std::vector<HubEvent> drain(runtime::BroadcastReceiver<HubEvent>& events) {
    std::vector<HubEvent> out;
    while (auto received = events.try_receive()) {
        if (auto* e = std::get_if<HubEvent>(&*received))
            out.push_back(*e);
    }
    return out;
}

// lstat looks at the path itself, so a symbolic link is not followed to its target's mode. The
// mask drops the file type and keeps the permission, set-id and sticky bits.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Throws because it initialises a fixture member, where gtest's ASSERT macros cannot be used.
runtime::Runtime start_runtime() {
    auto started = runtime::Runtime::start();
    if (!started)
        throw std::runtime_error(started.error().message());
    return std::move(*started);
}

// Gives each test its own runtime, hub and temporary folder, and collects diagnostics for the
// token check at the end. Servers are locals of the test body, so they are dropped before this
// destructor runs and what they logged until then is searched too.
class HookServerTest : public ::testing::Test {
  protected:
    HookServerTest() {
        // The sink can be called from the runtime's threads while the test thread works, hence the
        // mutex. Module, message and fields are joined into one line so that a token is found in
        // whichever part it was logged.
        runtime::diag::set_sink([this](const runtime::diag::Event& event) {
            std::string line = std::string(event.module) + " " + std::string(event.message);
            for (const auto& field : event.fields)
                line += " " + std::string(field.name) + "=" + std::string(field.value);
            const std::lock_guard lock(diag_mutex_);
            diag_.push_back(std::move(line));
        });
    }

    ~HookServerTest() override {
        // The sink holds `this`, so it goes first: `diag_` and its mutex are destroyed before
        // `runtime_`, whose threads could otherwise still report into them.
        runtime::diag::set_sink({});
        const std::lock_guard lock(diag_mutex_);
        for (const std::string& line : diag_) {
            for (const std::string& token : tokens_)
                EXPECT_EQ(line.find(token), std::string::npos) << "the token was logged: " << line;
        }
    }

    // Hands back the error instead of throwing, for tests that expect the start to fail. It notes
    // no token, so a test that starts a server through this directly leaves that token out of the
    // log check.
    vesk::expected<server::HookServer, server::HookServerError> try_start(
        const std::filesystem::path& path, server::ServerLimits limits = {}) {
        return runtime_.block_on(server::start(hub_, path, limits));
    }

    server::HookServer start(server::ServerLimits limits = {}) {
        auto started = try_start(config_path(), limits);
        if (!started)
            throw std::runtime_error(started.error().message());
        // Has to come after the start, since token() reads the file that the start has just
        // written. Each start adds its token, so a test that starts several servers has all of
        // them looked for.
        tokens_.push_back(token());
        return std::move(*started);
    }

    // The folders above the file do not exist in a fresh temporary folder; the server has to make
    // them.
    std::filesystem::path config_path() const {
        return dir_.path() / ".local" / "state" / "brindlex" / "hook.json";
    }

    // The token as the hook command finds it: 32 lower-case hexadecimal digits.
    std::string token() const {
        // Reads the file anew on each call and so gives the token of the latest start. After the
        // server is dropped the file is gone and this fails.
        const json::Value config = hook_fixtures::parse(hook_fixtures::read_text(config_path()));
        const json::Value* token = config.find("token");
        if (token == nullptr || !token->is_string()) {
            ADD_FAILURE() << "no token";
            return {};
        }
        const std::string& text = token->as_string();
        EXPECT_EQ(text.size(), 32u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        return text;
    }

    std::string post(std::string_view target, std::string_view body) const {
        return request("POST", target, {"x-vesk-token: " + token()}, body);
    }

    // Declared first and therefore destroyed last, after the hub and the folder. It also starts
    // before the constructor's body sets the sink, so messages from its own start are not
    // collected.
    runtime::Runtime runtime_ = start_runtime();
    std::shared_ptr<AgentHub> hub_ = std::make_shared<AgentHub>(std::nullopt);
    hook_fixtures::TempDir dir_;
    std::vector<std::string> tokens_;
    std::mutex diag_mutex_;
    std::vector<std::string> diag_;
};

TEST_F(HookServerTest, WritesTheAddressFileAtEveryStartAndDeletesItWhenDropped) {
    // Optional, so that the test can drop the server halfway with reset() and look at what is
    // left.
    std::optional<server::HookServer> first = start();
    const std::string first_token = token();
    // Compares the whole text: port before token, no spaces and no line end.
    EXPECT_EQ(
        hook_fixtures::read_text(config_path()),
        R"({"port":)" + std::to_string(first->port()) + R"(,"token":")" + first_token + "\"}");
    EXPECT_EQ(mode_of(config_path()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(config_path().parent_path() / "hook.tmp"));
    EXPECT_EQ(exchange(first->port(), post("/v1/event", "[]")).status, 204u);
    // Bound to 127.0.0.1 alone, not to every address of the machine.
    EXPECT_TRUE(connection_refused(first->port(), asio::ip::make_address_v4("127.0.0.2")));

    // Kept aside because the server object can no longer be asked after the reset.
    const std::uint16_t first_port = first->port();
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    // Cancelling the task is asynchronous; the listener closes when the task gets to it.
    EXPECT_TRUE(eventually([&] { return connection_refused(first_port); }));

    const server::HookServer second = start();
    const std::string second_token = token();
    EXPECT_NE(second_token, first_token);
    EXPECT_EQ(
        hook_fixtures::read_text(config_path()),
        R"({"port":)" + std::to_string(second.port()) + R"(,"token":")" + second_token + "\"}");
    EXPECT_EQ(exchange(second.port(), post("/v1/event", "[]")).status, 204u);
    // The first token must stop working with the second start, even though it has the right form.
    EXPECT_EQ(exchange(second.port(),
                       request("POST", "/v1/event", {"x-vesk-token: " + first_token}, "[]"))
                  .status,
              401u);
}

// hook.json carries the token: whatever a left-over hook.tmp is, the token must not land anywhere
// but in a new file that only the owner can read.
TEST_F(HookServerTest, NeverWritesTheTokenThroughALeftOverTemporaryFile) {
    const std::filesystem::path folder = config_path().parent_path();
    const std::filesystem::path temporary = folder / "hook.tmp";
    const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
    // `leave` puts the left-over in place. It runs inside the loop and not while the table is
    // built, because it needs `elsewhere` to exist already.
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"world-readable file",
         [&] {
             // Opening and truncating this file would keep its mode 0644, and the token would then
             // be readable by others.
             std::filesystem::copy_file(elsewhere, temporary);
             std::filesystem::permissions(temporary, std::filesystem::perms(0644));
         }},
        {"link to another file", [&] { std::filesystem::create_symlink(elsewhere, temporary); }},
        {"link to nowhere",
         [&] {
             // Creating a file through this dangling link would bring `elsewhere` back with the
             // token in it. The check after the start would then find it existing with a text
             // other than "old".
             std::filesystem::remove(elsewhere);
             std::filesystem::create_symlink(elsewhere, temporary);
         }},
        {"second name of another file",
         [&] { std::filesystem::create_hard_link(elsewhere, temporary); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folder);
        dir_.write("elsewhere", "old");
        // Set explicitly, because the mode of a newly written file depends on the umask and the
        // test later expects exactly 0644.
        std::filesystem::permissions(elsewhere, std::filesystem::perms(0644));
        c.leave();

        // Dropped at the end of each round, which deletes hook.json, so that the next case starts
        // without an address file.
        const server::HookServer hook_server = start();

        // Had the left-over link simply been renamed into place, hook.json would now be a link
        // itself.
        EXPECT_FALSE(std::filesystem::is_symlink(config_path()));
        EXPECT_EQ(mode_of(config_path()), 0600u);
        EXPECT_EQ(exchange(hook_server.port(), post("/v1/event", "[]")).status, 204u);
        if (std::filesystem::exists(elsewhere)) {
            EXPECT_EQ(hook_fixtures::read_text(elsewhere), "old");
            EXPECT_EQ(mode_of(elsewhere), 0644u);
        }
    }
}

TEST_F(HookServerTest, StartFailsWithoutTouchingAnOlderAddressFile) {
    {
        SCOPED_TRACE("the folder is a file");
        // A plain file named ".local" stands where the first folder should go, so the folders
        // below it cannot be made. It is removed at the end of the block because the second part
        // needs that name for a folder.
        dir_.write(".local", "not a folder");
        const auto started = try_start(config_path());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), server::HookServerError::Kind::Os);
        std::filesystem::remove(dir_.path() / ".local");
    }
    {
        SCOPED_TRACE("hook.tmp cannot be replaced");
        // A folder that is not empty can be neither unlinked nor overwritten as a file. Error 21
        // in the message below is Linux's EISDIR.
        std::filesystem::create_directories(config_path().parent_path() / "hook.tmp" / "inside");
        // The stream is a temporary, so the text is written out and the file closed by the end of
        // this statement, before the server starts.
        std::ofstream(config_path()) << "older";
        const auto started = try_start(config_path());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "Is a directory (os error 21)");
        EXPECT_EQ(hook_fixtures::read_text(config_path()), "older");
    }
}

TEST_F(HookServerTest, AnswersEachRouteByItsChecksInOrder) {
    const server::HookServer hook_server = start();
    const std::string right = "x-vesk-token: " + token();
    std::string upper = token();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One digit more (33) and one less (31) than the token: comparing just the common part would
    // let one of them through.
    const std::string longer = right + "0";
    const std::string shorter = right.substr(0, right.size() - 1);
    // No phone is connected: a permission request is answered "{}" at once.
    const std::string permission_hook = fixture("permission-request-bash");
    const std::string event_hook = fixture("session-start");

    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        std::string body;
        std::optional<std::string> content_type;
    };
    // Cases with two faults show the order: a wrong token with a malformed body gives 401, not
    // 400. On a refused token or body the permission route still answers "{}" as plain text,
    // whereas the event route sends no body and no content type. A wrong method or path gives an
    // empty body on either.
    const Case cases[] = {
        {"permission", request("POST", "/v1/permission", {right}, permission_hook), 200, "{}",
         PLAIN},
        {"event", request("POST", "/v1/event", {right}, event_hook), 204, "", std::nullopt},
        {"any JSON value counts", request("POST", "/v1/permission", {right}, " []\n"), 200, "{}",
         PLAIN},
        {"any JSON value counts, event", request("POST", "/v1/event", {right}, "[]"), 204, "",
         std::nullopt},
        {"header name in capitals",
         request("POST", "/v1/permission", {"X-Vesk-Token: " + token()}, "[]"), 200, "{}", PLAIN},
        {"only the first of two headers counts",
         request("POST", "/v1/permission", {right, "x-vesk-token: wrong"}, "[]"), 200, "{}", PLAIN},
        {"the first of two headers is wrong",
         request("POST", "/v1/permission", {"x-vesk-token: wrong", right}, "[]"), 401, "{}", PLAIN},
        {"no token", request("POST", "/v1/permission", {}, "[]"), 401, "{}", PLAIN},
        {"no token, event", request("POST", "/v1/event", {}, "[]"), 401, "", std::nullopt},
        {"token in upper case", request("POST", "/v1/permission", {"x-vesk-token: " + upper}, "[]"),
         401, "{}", PLAIN},
        {"token in upper case, event",
         request("POST", "/v1/event", {"x-vesk-token: " + upper}, "[]"), 401, "", std::nullopt},
        {"token and one more", request("POST", "/v1/event", {longer}, "[]"), 401, "", std::nullopt},
        {"token less one", request("POST", "/v1/event", {shorter}, "[]"), 401, "", std::nullopt},
        {"wrong token before a malformed body",
         request("POST", "/v1/permission", {"x-vesk-token: wrong"}, "{"), 401, "{}", PLAIN},
        {"wrong token before a malformed body, event",
         request("POST", "/v1/event", {"x-vesk-token: wrong"}, "{"), 401, "", std::nullopt},
        {"empty body", request("POST", "/v1/permission", {right}, ""), 400, "{}", PLAIN},
        {"empty body, event", request("POST", "/v1/event", {right}, ""), 400, "", std::nullopt},
        {"text after the value", request("POST", "/v1/permission", {right}, "{} x"), 400, "{}",
         PLAIN},
        {"two values", request("POST", "/v1/event", {right}, "{}{}"), 400, "", std::nullopt},
        {"invalid UTF-8", request("POST", "/v1/event", {right}, "\"\xff\""), 400, "", std::nullopt},
        {"GET", request("GET", "/v1/permission", {right}, ""), 405, "", std::nullopt},
        {"PUT, event", request("PUT", "/v1/event", {right}, "[]"), 405, "", std::nullopt},
        {"trailing slash", request("POST", "/v1/permission/", {right}, "[]"), 404, "",
         std::nullopt},
        {"other path", request("POST", "/v1/events", {right}, "[]"), 404, "", std::nullopt},
        {"the query is not part of the path", request("POST", "/v1/event?from=test", {right}, "[]"),
         204, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = exchange(hook_server.port(), c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.content_type, c.content_type);
    }
}

TEST_F(HookServerTest, RefusedRequestsNeverReachTheHub) {
    // With a phone connected, an accepted permission request would stay open in the hub, so the
    // check for open requests below would notice it.
    hub_->phone_connected();
    auto lists = hub_->subscribe_sessions();
    auto events = hub_->subscribe_events();
    const server::HookServer hook_server = start();
    const std::string right = "x-vesk-token: " + token();
    // Has the length and the alphabet of a real token, so just comparing the value can refuse it.
    const std::string wrong = "x-vesk-token: " + std::string(32, '0');
    for (const char* target : {"/v1/permission", "/v1/event"}) {
        SCOPED_TRACE(target);
        // `target` is a character pointer; wrapping the literal in a std::string makes this
        // compare the text and not two addresses.
        const std::string hook = fixture(
            target == std::string("/v1/event") ? "session-start" : "permission-request-bash");
        EXPECT_EQ(exchange(hook_server.port(), request("POST", target, {}, hook)).status, 401u);
        EXPECT_EQ(exchange(hook_server.port(), request("POST", target, {wrong}, hook)).status,
                  401u);
        EXPECT_EQ(exchange(hook_server.port(), request("POST", target, {right}, hook + "}")).status,
                  400u);
    }
    EXPECT_FALSE(hub_->has_session("7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11"));
    EXPECT_TRUE(hub_->open_requests().empty());
    EXPECT_FALSE(hook_fixtures::next_list(lists));
    EXPECT_TRUE(drain(events).empty());
}

TEST_F(HookServerTest, RefusesABodyOverTheLimitBeforeReadingIt) {
    const server::HookServer hook_server = start();
    const std::string right = "x-vesk-token: " + token();
    const std::string wrong = "x-vesk-token: wrong";
    // A JSON string of exactly `size` bytes.
    const auto json_of_size = [](std::size_t size) {
        // The two quotes count towards the size: 10 gives 8 letters between them. `size` must be
        // at least 2, or the subtraction wraps around.
        return '"' + std::string(size - 2, 'x') + '"';
    };
    const std::string at_limit = json_of_size(server::MAX_BODY);
    const std::string over_limit = json_of_size(server::MAX_BODY + 1);
    const std::string large = json_of_size(3'000'000);
    // The same body in chunks of 64 KiB.
    std::string chunked = "POST /v1/event HTTP/1.1\r\nhost: 127.0.0.1\r\n" + right +
                          "\r\ntransfer-encoding: chunked\r\n\r\n";
    // A chunked request announces no total, so the server has to count as it reads. 3,000,000
    // bytes make 45 chunks of 65,536 ("10000" in hexadecimal) and a last one of 50,880 ("c6c0").
    for (std::size_t at = 0; at < large.size(); at += 65536) {
        const std::string chunk = large.substr(at, 65536);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        chunked += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    chunked += "0\r\n\r\n";

    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    // The size is checked before the token: with a wrong or missing one the answer is still 413,
    // not 401.
    const Case cases[] = {
        {"exactly the limit", request("POST", "/v1/event", {right}, at_limit), 204},
        {"one byte more", request("POST", "/v1/event", {right}, over_limit), 413},
        {"one byte more, permission", request("POST", "/v1/permission", {right}, over_limit), 413},
        {"3,000,000 bytes, wrong token", request("POST", "/v1/permission", {wrong}, large), 413},
        {"3,000,000 bytes, no token, event", request("POST", "/v1/event", {}, large), 413},
        {"3,000,000 bytes in chunks", chunked, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = exchange(hook_server.port(), c.request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(reply.content_type, PLAIN);
        }
    }

    SCOPED_TRACE("answered before the body is sent");
    const std::string head = request("POST", "/v1/event", {right}, large);
    // Sends the head alone, which still announces 3,000,000 bytes. A server that waited for the
    // body would leave this exchange hanging.
    const Reply reply = exchange(hook_server.port(), head.substr(0, head.size() - large.size()));
    EXPECT_EQ(reply.status, 413u);
}

TEST_F(HookServerTest, AnswersPermissionRequestsWithThePhonesDecisionsWhileEventsGoOn) {
    hub_->phone_connected();
    const server::HookServer hook_server = start();

    const json::Value ask = hook_fixtures::hook("hooks/permission-request-ask-user-question");
    // The expected text below has these two in the other order, "Which discounts" before "Which
    // test", which is the byte order of the questions.
    const proto::Answers answers{{"Which test runner should the new test use?", "Vitest"},
                                 {"Which discounts should be covered?", "Percentage, Fixed"}};
    std::string input = json::to_string(*ask.find("tool_input"));
    // Drops the closing brace so that "answers" can follow as the last member of the same object;
    // the first part of the tail's run of braces closes it again. This works because the input has
    // members already: after an empty object the comma would be malformed.
    input.pop_back();
    const std::string updated =
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":)" +
        input +
        R"(,"answers":{"Which discounts should be covered?":"Percentage, Fixed","Which test runner should the new test use?":"Vitest"}}}}})";

    struct Case {
        std::string tool;
        std::string fixture;
        proto::Decision decision;
        std::optional<proto::Answers> answers;
        std::string expected;
    };
    const Case cases[] = {
        {"Bash", "permission-request-bash", proto::Decision::allow, std::nullopt, ALLOW},
        {"Edit", "permission-request-edit", proto::Decision::deny, std::nullopt, DENY},
        {"AskUserQuestion", "permission-request-ask-user-question", proto::Decision::allow, answers,
         updated},
    };
    // Every request waits at the same time.
    std::vector<Reply> replies(std::size(cases));
    std::vector<std::thread> hooks;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // `i` is captured by value, because the loop goes on changing it while the threads run.
        hooks.emplace_back([&, i] {
            replies[i] =
                exchange(hook_server.port(), post("/v1/permission", fixture(cases[i].fixture)));
        });
    }
    ASSERT_TRUE(eventually([&] { return hub_->open_requests().size() == std::size(cases); }));

    // Events are taken while the requests wait; this one leaves them open.
    EXPECT_EQ(exchange(hook_server.port(), post("/v1/event", fixture("session-start"))).status,
              204u);
    const std::vector<proto::ApprovalRequest> open = hub_->open_requests();
    ASSERT_EQ(open.size(), std::size(cases));
    // The threads race, so the order of the open requests is not known; each is matched to its
    // case by the tool's name. The loop goes over a copy, which answering does not change.
    for (const proto::ApprovalRequest& request : open) {
        for (const Case& c : cases) {
            if (c.tool == request.tool_name)
                hub_->answer(request.id, c.decision, c.answers);
        }
    }
    for (std::thread& hook : hooks)
        hook.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].tool);
        EXPECT_EQ(replies[i].status, 200u);
        EXPECT_EQ(replies[i].body, cases[i].expected);
        EXPECT_EQ(replies[i].content_type, PLAIN);
    }
}

// Otherwise the phones would go on showing a request that nobody waits for any more, and a later
// allow would be announced though it reaches nobody.
TEST_F(HookServerTest, AHookThatHangsUpEndsItsRequestAsExpired) {
    hub_->phone_connected();
    auto events = hub_->subscribe_events();
    const server::HookServer hook_server = start();
    {
        // The socket lives in this block, and leaving the block closes it, which is the hang-up.
        // The wait before that makes sure that the hub has the request by then.
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), hook_server.port()});
        asio::write(socket,
                    asio::buffer(post("/v1/permission", fixture("permission-request-bash"))));
        ASSERT_TRUE(eventually([&] { return hub_->open_requests().size() == 1; }));
    }
    ASSERT_TRUE(eventually([&] { return hub_->open_requests().empty(); }));
    // The event follows the request's removal, outside the hub's lock.
    std::vector<HubEvent> seen;
    // The two events may arrive in different rounds, so they are gathered across calls of drain().
    // The exact count is checked afterwards, in case more than two came.
    ASSERT_TRUE(eventually([&] {
        for (HubEvent& event : drain(events))
            seen.push_back(std::move(event));
        return seen.size() >= 2;
    }));
    ASSERT_EQ(seen.size(), 2u);
    const auto& requested = std::get<HubEvent::ApprovalRequested>(seen[0].v).request;
    const HubEvent expired{
        HubEvent::ApprovalResolved{requested.id, proto::ApprovalOutcome::expired}};
    EXPECT_EQ(seen[1], expired);
}

// Any local user can connect: clients that never finish a request must not starve the hook
// command, nor outlive the server.
TEST_F(HookServerTest, AnswersATokenHolderAtOnceWhileOthersHoldConnectionsOpen) {
    constexpr std::size_t max_reading = 8;
    // Far longer than any wait below: a starved server would not answer before the test gives up.
    std::optional<server::HookServer> hook_server = start({std::chrono::seconds(60), max_reading});
    const std::uint16_t port = hook_server->port();
    std::vector<std::unique_ptr<Client>> silent;
    // 24 connections that send nothing, three times what the server reads at once.
    for (std::size_t i = 0; i < 3 * max_reading; ++i)
        silent.push_back(std::make_unique<Client>(port));

    // Without the token no body byte is read: the answer comes before the body is sent.
    const std::string large =
        request("POST", "/v1/permission", {}, std::string(server::MAX_BODY, 'x'));
    for (std::size_t i = 0; i < max_reading; ++i) {
        const Client unfinished(port);
        // Sends the whole head and 100 bytes of the body, and then no more. An answer can thus
        // come only if the server does not wait for the rest.
        unfinished.send(large.substr(0, large.size() - server::MAX_BODY + 100));
        const auto answer = unfinished.until_closed();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 401")) << *answer;
    }

    const Client hook(port);
    hook.send(post("/v1/event", "[]"));
    const auto answer = hook.until_closed();
    ASSERT_TRUE(answer) << "starved";
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 204")) << *answer;

    // The oldest gave way to the newer ones, and the server closes the rest when it stops.
    for (std::size_t i = 0; i < 2 * max_reading; ++i)
        EXPECT_EQ(silent[i]->until_closed(), "") << i;
    // Some of the last 8 may already have given way to the later clients; after the stop it makes
    // no difference, since each must be closed.
    hook_server.reset();
    for (std::size_t i = 2 * max_reading; i < silent.size(); ++i)
        EXPECT_EQ(silent[i]->until_closed(), "") << i;
}

TEST_F(HookServerTest, ClosesAConnectionWhoseRequestIsNotInWithinTheReadTime) {
    hub_->phone_connected();
    const server::HookServer hook_server = start({std::chrono::milliseconds(200), 8});
    const Client silent(hook_server.port());
    // Every byte well within the read time, the head as a whole not.
    const Client trickling(hook_server.port());
    // 20 bytes at 50 ms each take 1 s, five times the read time, and end at "HTTP/" within the
    // first line. A timer that started again with each byte would not run out while they come.
    for (const char c : post("/v1/event", "[]").substr(0, 20)) {
        trickling.send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(silent.until_closed(), "");
    EXPECT_EQ(trickling.until_closed(), "");

    // A permission request, once read, waits for its decision beyond the read time.
    const Client hook(hook_server.port());
    hook.send(post("/v1/permission", fixture("permission-request-bash")));
    // The hub lists the request once it has been read in full, so the pause that follows falls
    // wholly into the wait for a decision: 400 ms, twice the read time.
    ASSERT_TRUE(eventually([&] { return hub_->open_requests().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    hub_->decide(hub_->open_requests().front().id, proto::Decision::deny);
    const auto answer = hook.until_closed();
    ASSERT_TRUE(answer);
    // Including the blank line before the body makes sure that the body is this text and nothing
    // more.
    EXPECT_TRUE(answer->ends_with(std::string("\r\n\r\n") + DENY)) << *answer;
}

}  // namespace
